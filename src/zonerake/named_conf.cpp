#include "zonerake/named_conf.h"

#include <glob.h>

#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "base/fs.h"

namespace velka::zonerake {

namespace {

namespace stdfs = std::filesystem;

constexpr int kMaxIncludeDepth = 16;
constexpr std::size_t kMaxConfigBytes = 64u << 20;

struct Token {
  enum Kind { Word, Open, Close, End } kind = Word;
  std::string text;
  int line = 0;
};

Result<std::vector<Token>> tokenize(std::string_view s) {
  std::vector<Token> out;
  int line = 1;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == '#' || (c == '/' && i + 1 < s.size() && s[i + 1] == '/')) {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const int start = line;
      const std::size_t close = s.find("*/", i + 2);
      if (close == std::string_view::npos) return fail(Error(fmt::format("line {}: unterminated comment", start)));
      for (std::size_t k = i; k < close; ++k)
        if (s[k] == '\n') ++line;
      i = close + 2;
    } else if (c == '"') {
      const int start = line;
      std::string text;
      ++i;
      while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        if (s[i] == '\n') ++line;
        text.push_back(s[i++]);
      }
      if (i >= s.size()) return fail(Error(fmt::format("line {}: unterminated string", start)));
      ++i;
      out.push_back(Token{Token::Word, std::move(text), start});
    } else if (c == '{') {
      out.push_back(Token{Token::Open, "{", line});
      ++i;
    } else if (c == '}') {
      out.push_back(Token{Token::Close, "}", line});
      ++i;
    } else if (c == ';') {
      out.push_back(Token{Token::End, ";", line});
      ++i;
    } else {
      std::string text;
      while (i < s.size()) {
        const char d = s[i];
        if (d == ' ' || d == '\t' || d == '\r' || d == '\n' || d == '{' || d == '}' || d == ';' || d == '"' ||
            d == '#' || (d == '/' && i + 1 < s.size() && (s[i + 1] == '/' || s[i + 1] == '*')))
          break;
        text.push_back(d);
        ++i;
      }
      out.push_back(Token{Token::Word, std::move(text), line});
    }
  }
  return out;
}

// Statements from tokens[i] up to the '}' closing the block (nested) or the end (top).
Result<std::vector<Statement>> statements(const std::vector<Token>& tokens, std::size_t& i, int depth) {
  std::vector<Statement> out;
  Statement current;
  auto flush = [&] {
    if (!current.words.empty() || current.hasBlock) out.push_back(std::move(current));
    current = Statement{};
  };
  while (i < tokens.size()) {
    const Token& t = tokens[i++];
    switch (t.kind) {
      case Token::Word:
        if (current.words.empty() && !current.hasBlock) current.line = t.line;
        current.words.push_back(t.text);
        break;
      case Token::End:
        flush();
        break;
      case Token::Open: {
        if (depth >= 64) return fail(Error(fmt::format("line {}: blocks nested too deeply", t.line)));
        if (current.words.empty() && !current.hasBlock) current.line = t.line;
        auto inner = statements(tokens, i, depth + 1);
        if (!inner) return inner;
        current.block = std::move(*inner);
        current.hasBlock = true;
        break;
      }
      case Token::Close:
        if (depth == 0) return fail(Error(fmt::format("line {}: '}}' without a matching '{{'", t.line)));
        flush();
        return out;
    }
  }
  if (depth > 0) return fail(Error("unexpected end of file: a block is not closed"));
  flush();
  return out;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

const Statement* find(const std::vector<Statement>& block, std::string_view keyword) {
  for (const auto& s : block)
    if (!s.words.empty() && lower(s.words[0]) == keyword) return &s;
  return nullptr;
}

std::string resolved(const std::string& path, const std::string& base) {
  stdfs::path p(path);
  if (p.is_relative()) p = stdfs::path(base) / p;
  return p.lexically_normal().string();
}

// Walks the statements of one file, following includes, gathering zones and the directory.
class Walker {
 public:
  Walker(std::string mainDir, ZoneData& messages) : mainDir_(std::move(mainDir)), messages_(messages) {}

  void walk(const std::vector<Statement>& list, const std::string& file, int depth) {
    for (const auto& s : list) {
      if (s.words.empty()) continue;
      const std::string keyword = lower(s.words[0]);
      if (keyword == "include") {
        include(s, file, depth);
      } else if (keyword == "options" && s.hasBlock) {
        if (const Statement* d = find(s.block, "directory"); d != nullptr && d->words.size() >= 2)
          directory_ = resolved(d->words[1], mainDir_);
        if (const Statement* f = find(s.block, "masterfile-format"); f != nullptr && f->words.size() >= 2)
          defaultFormat_ = lower(f->words[1]);
        walk(s.block, file, depth);
      } else if (keyword == "view" && s.hasBlock) {
        walk(s.block, file, depth);
      } else if (keyword == "zone") {
        zone(s, file);
      }
    }
  }

  void zone(const Statement& s, const std::string& file) {
    if (s.words.size() < 2 || !s.hasBlock) return;
    const std::string& name = s.words[1];
    if (s.words.size() >= 3 && lower(s.words[2]) != "in") return;  // CHAOS and Hesiod data name no hosts
    const Statement* type = find(s.block, "type");
    const std::string kind = type != nullptr && type->words.size() >= 2 ? lower(type->words[1]) : "";
    if (kind == "hint" || kind == "forward" || kind == "stub" || kind == "static-stub" || kind == "redirect" ||
        kind == "delegation-only")
      return;
    const Statement* zoneFile = find(s.block, "file");
    if (zoneFile == nullptr || zoneFile->words.size() < 2) {
      if (kind == "master" || kind == "primary")
        messages_.warnings.push_back(
            Message{file, s.line, fmt::format("zone {} names no file; it is skipped", name)});
      return;
    }
    std::string format = defaultFormat_;
    if (const Statement* f = find(s.block, "masterfile-format"); f != nullptr && f->words.size() >= 2)
      format = lower(f->words[1]);
    // named keeps secondary zones in the raw format unless told otherwise.
    if (format.empty()) format = kind == "secondary" || kind == "slave" || kind == "mirror" ? "raw" : "text";
    pending_.push_back(Pending{name, zoneFile->words[1], kind, format});
  }

  void include(const Statement& s, const std::string& file, int depth) {
    if (s.words.size() < 2) {
      messages_.errors.push_back(Message{file, s.line, "include without a file"});
      return;
    }
    const std::string pattern = resolved(s.words[1], directory_.empty() ? mainDir_ : directory_);
    // named accepts glob patterns ("zones.d/*.conf"); a pattern matching nothing is no error
    // there either, but it is said here.
    std::vector<std::string> paths;
    if (pattern.find_first_of("*?[") != std::string::npos) {
      glob_t g{};
      if (::glob(pattern.c_str(), 0, nullptr, &g) == 0)
        for (std::size_t i = 0; i < g.gl_pathc; ++i) paths.emplace_back(g.gl_pathv[i]);
      ::globfree(&g);
      if (paths.empty()) {
        messages_.warnings.push_back(Message{file, s.line, fmt::format("include {}: no file matches", pattern)});
        return;
      }
    } else {
      paths.push_back(pattern);
    }
    for (const auto& path : paths) includeOne(path, s, file, depth);
  }

  void includeOne(const std::string& path, const Statement& s, const std::string& file, int depth) {
    if (depth + 1 >= kMaxIncludeDepth || !visiting_.insert(path).second) {
      messages_.errors.push_back(Message{file, s.line, fmt::format("include {}: included in a loop or nested too deeply", path)});
      return;
    }
    auto text = fs::readFile(path, kMaxConfigBytes);
    if (!text) {
      messages_.errors.push_back(Message{file, s.line, fmt::format("include: {}", text.error().text())});
    } else if (auto parsed = parseNamedConf(*text); !parsed) {
      messages_.errors.push_back(Message{path, 0, parsed.error().text()});
    } else {
      walk(*parsed, path, depth + 1);
    }
    visiting_.erase(path);
  }

  BindConfig finish() {
    BindConfig config;
    config.directory = directory_.empty() ? mainDir_ : directory_;
    std::set<std::pair<std::string, std::string>> seen;
    for (auto& p : pending_) {
      BindZone z{p.name, resolved(p.file, config.directory), p.type, p.format};
      if (seen.insert({lower(z.name), z.file}).second) config.zones.push_back(std::move(z));
    }
    return config;
  }

  void enter(const std::string& path) { visiting_.insert(path); }

 private:
  struct Pending {
    std::string name, file, type, format;
  };
  std::string mainDir_;
  std::string directory_;
  std::string defaultFormat_;
  ZoneData& messages_;
  std::vector<Pending> pending_;
  std::set<std::string> visiting_;
};

}  // namespace

Result<std::vector<Statement>> parseNamedConf(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return fail(tokens.error());
  std::size_t i = 0;
  return statements(*tokens, i, 0);
}

Result<BindConfig> readBindConfig(const std::string& path, ZoneData& messages) {
  std::error_code ec;
  const std::string absolute = resolved(path, stdfs::current_path(ec).string());
  auto text = fs::readFile(absolute, kMaxConfigBytes);
  if (!text) return fail(text.error());
  auto parsed = parseNamedConf(*text);
  if (!parsed) return fail(Error(fmt::format("{}: {}", absolute, parsed.error().text())));
  Walker walker(stdfs::path(absolute).parent_path().string(), messages);
  walker.enter(absolute);
  walker.walk(*parsed, absolute, 0);
  return walker.finish();
}

}  // namespace velka::zonerake
