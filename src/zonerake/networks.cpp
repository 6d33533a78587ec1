#include "zonerake/networks.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace velka::zonerake {

namespace {

// The most ':'-separated pieces one network can span ("::1:2:3:4:5:6:7" has nine).
constexpr std::size_t kMaxPieces = 9;

int familyPrefix(const Network& n) { return n.base.v4 ? n.prefix + 96 : n.prefix; }

}  // namespace

std::string Address::text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (v4) {
    ::inet_ntop(AF_INET, bytes.data() + 12, buf, sizeof buf);
  } else {
    ::inet_ntop(AF_INET6, bytes.data(), buf, sizeof buf);
  }
  return buf;
}

bool Network::contains(const Address& address) const {
  const int bits = familyPrefix(*this);
  int i = 0;
  for (; i + 8 <= bits; i += 8)
    if (base.bytes[static_cast<std::size_t>(i / 8)] != address.bytes[static_cast<std::size_t>(i / 8)]) return false;
  if (i < bits) {
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - (bits - i)));
    const std::size_t k = static_cast<std::size_t>(i / 8);
    if ((base.bytes[k] & mask) != (address.bytes[k] & mask)) return false;
  }
  return true;
}

std::string Network::text() const { return fmt::format("{}/{}", base.text(), prefix); }

bool parseAddress(std::string_view text, Address& out) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return false;
  const std::string s(text);
  out = Address{};
  if (s.find(':') != std::string::npos) return ::inet_pton(AF_INET6, s.c_str(), out.bytes.data()) == 1;
  if (::inet_pton(AF_INET, s.c_str(), out.bytes.data() + 12) != 1) return false;
  out.bytes[10] = out.bytes[11] = 0xff;
  out.v4 = true;
  return true;
}

Result<Network> parseNetwork(std::string_view text) {
  const auto invalid = [&] { return fail(Error(fmt::format("invalid network: {}", text))); };
  Network n;
  const std::size_t slash = text.find('/');
  if (!parseAddress(text.substr(0, slash), n.base)) return invalid();
  const int max = n.base.v4 ? 32 : 128;
  n.prefix = max;
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    const char* end = digits.data() + digits.size();
    auto [p, ec] = std::from_chars(digits.data(), end, n.prefix);
    if (digits.empty() || digits.size() > 3 || ec != std::errc() || p != end || n.prefix < 0 || n.prefix > max)
      return invalid();
  }
  // Clear the host bits, so the text form shows the network itself.
  const int bits = familyPrefix(n);
  for (int i = 0; i < 128; ++i) {
    if (i < bits) continue;
    n.base.bytes[static_cast<std::size_t>(i / 8)] &= static_cast<std::uint8_t>(~(0x80 >> (i % 8)));
  }
  return n;
}

namespace {

std::string_view trimmed(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") + 1 - first);
}

}  // namespace

Result<std::vector<Network>> parseNetworkList(std::string_view text) {
  std::vector<Network> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view group = trimmed(text.substr(start, comma - start));
    start = comma + 1;
    if (group.empty()) continue;

    std::vector<std::string_view> pieces;
    for (std::size_t from = 0;;) {
      const std::size_t colon = group.find(':', from);
      pieces.push_back(group.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
      if (colon == std::string_view::npos) break;
      from = colon + 1;
    }
    const std::size_t n = pieces.size();
    // The network made of pieces [i, j), if they make one.
    auto networkOf = [&](std::size_t i, std::size_t j) -> std::optional<Network> {
      const char* first = pieces[i].data();
      const std::string_view joined =
          trimmed(std::string_view(first, static_cast<std::size_t>(pieces[j - 1].data() + pieces[j - 1].size() - first)));
      // An IPv4 tail belongs to the IPv6 address before it only in the mapped form.
      if (j - i > 1 && pieces[j - 1].find('.') != std::string_view::npos) {
        std::string head(joined.substr(0, 7));
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (head != "::ffff:") return std::nullopt;
      }
      auto parsed = parseNetwork(joined);
      if (!parsed) return std::nullopt;
      return *parsed;
    };
    // How many ways pieces [i, n) split into networks (0, 1, or 2 for "more than one"), first
    // with every colon a separator or part of an address; only when that finds no reading may
    // a lone empty piece (a stray separator) stand between networks.
    auto count = [&](bool skipEmpty) {
      std::vector<int> ways(n + 1, 0);
      ways[n] = 1;
      for (std::size_t i = n; i-- > 0;) {
        int w = 0;
        for (std::size_t j = std::min(n, i + kMaxPieces); j > i; --j)
          if (ways[j] > 0 && networkOf(i, j)) w += ways[j];
        if (skipEmpty && pieces[i].empty()) w += ways[i + 1];
        ways[i] = std::min(w, 2);
      }
      return ways;
    };
    bool skipEmpty = false;
    std::vector<int> ways = count(false);
    if (ways[0] == 0) {
      skipEmpty = true;
      ways = count(true);
    }
    if (ways[0] == 0) return fail(Error(fmt::format("invalid network: {}", group)));
    if (ways[0] > 1 && !skipEmpty)
      return fail(Error(fmt::format(
          "ambiguous list of networks: {} can be read in more than one way; separate the networks with ','", group)));
    for (std::size_t i = 0; i < n;) {
      bool taken = false;
      for (std::size_t j = std::min(n, i + kMaxPieces); j > i; --j) {
        if (ways[j] == 0) continue;
        if (auto network = networkOf(i, j)) {
          out.push_back(*network);
          i = j;
          taken = true;
          break;
        }
      }
      if (!taken) ++i;  // an empty piece
    }
  }
  return out;
}

}  // namespace velka::zonerake
