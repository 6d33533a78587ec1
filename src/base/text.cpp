#include "base/text.h"

#include <re2/re2.h>

#include <cctype>
#include <vector>

namespace velka::text {

namespace {

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::map<std::string, std::string>> extractGroup(std::string_view pattern, std::string_view text) {
  RE2 re(pattern, RE2::Quiet);
  if (!re.ok()) return std::nullopt;
  int n = re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(n) + 1);
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, groups.data(), n + 1))
    return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [name, index] : re.NamedCapturingGroups()) {
    const auto& g = groups[static_cast<std::size_t>(index)];
    out[std::string(trim(name))] = g.data() ? std::string(g.data(), g.size()) : std::string();
  }
  return out;
}

std::string hardWrap(std::string_view text, int width) {
  if (width <= 0) return std::string(text);
  std::string_view t = trim(text);
  std::string out;
  auto w = static_cast<std::size_t>(width);
  for (std::size_t i = 0; i < t.size(); i += w) {
    if (i > 0) out.push_back('\n');
    out.append(t.substr(i, w));
  }
  return out;
}

std::string stripExtraLineBreaks(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    if (nl > start) {
      if (!out.empty()) out.push_back('\n');
      out.append(text.substr(start, nl - start));
    }
    start = nl + 1;
  }
  return out;
}

void appendPercentEscaped(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

}  // namespace velka::text
