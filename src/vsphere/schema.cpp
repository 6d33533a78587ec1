#include "vsphere/schema.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace velka::vsphere {

namespace {

struct TypeEntry {
  std::string_view base;
  std::vector<std::pair<std::string_view, std::string_view>> members;  // name, code
};

using Table = std::unordered_map<std::string_view, TypeEntry>;

// Read once, on first use: the views point into the table text, which lives as long as the
// program.
const Table& table() {
  static const Table parsed = [] {
    Table t;
    std::string_view text = vim25SchemaText();
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t eol = text.find('\n', pos);
      if (eol == std::string_view::npos) eol = text.size();
      std::string_view line = text.substr(pos, eol - pos);
      pos = eol + 1;
      std::vector<std::string_view> words;
      std::size_t w = 0;
      while (w < line.size()) {
        std::size_t end = line.find(' ', w);
        if (end == std::string_view::npos) end = line.size();
        if (end > w) words.push_back(line.substr(w, end - w));
        w = end + 1;
      }
      if (words.size() < 2) continue;
      TypeEntry entry;
      if (words[1] != "-") entry.base = words[1];
      for (std::size_t i = 2; i < words.size(); ++i) {
        auto colon = words[i].find(':');
        if (colon == std::string_view::npos) continue;
        entry.members.emplace_back(words[i].substr(0, colon), words[i].substr(colon + 1));
      }
      t.emplace(words[0], std::move(entry));
    }
    return t;
  }();
  return parsed;
}

MemberType fromCode(std::string_view code) {
  MemberType m;
  if (code.starts_with('[')) {
    m.list = true;
    code.remove_prefix(1);
  }
  if (code == "s") {
    m.kind = MemberType::Kind::Text;
  } else if (code == "i") {
    m.kind = MemberType::Kind::Integer;
  } else if (code == "f") {
    m.kind = MemberType::Kind::Number;
  } else if (code == "b") {
    m.kind = MemberType::Kind::Flag;
  } else if (code == "x" || code.empty()) {
    m.kind = MemberType::Kind::Any;
  } else {
    m.kind = MemberType::Kind::Data;
    m.type = code;
  }
  return m;
}

}  // namespace

MemberType memberType(std::string_view type, std::string_view member) {
  const Table& t = table();
  // Base chains are short; the bound only guards against a cycle in a damaged table.
  for (int depth = 0; depth < 32 && !type.empty(); ++depth) {
    auto it = t.find(type);
    if (it == t.end()) break;
    for (const auto& [name, code] : it->second.members) {
      if (name == member) return fromCode(code);
    }
    type = it->second.base;
  }
  return {};
}

bool isDataType(std::string_view type) { return table().contains(type); }

MemberType listElementType(std::string_view type) {
  if (!type.starts_with("ArrayOf")) return {};
  const Table& t = table();
  if (auto it = t.find(type); it != t.end() && it->second.members.size() == 1) {
    MemberType m = fromCode(it->second.members.front().second);
    m.list = false;
    return m;
  }
  // A list type the table does not know: its elements are of the named data type.
  MemberType m;
  m.kind = MemberType::Kind::Data;
  m.type = type.substr(7);
  return m;
}

}  // namespace velka::vsphere
