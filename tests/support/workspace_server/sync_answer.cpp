#include "sync_answer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace velka::testing {

namespace {

using ojson = nlohmann::ordered_json;

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The raw text of a key (between its quotes, known to be valid) names `name`.
bool keyIs(std::string_view raw, std::string_view name) {
  if (raw.find('\\') == std::string_view::npos) return raw == name;
  auto decoded = ojson::parse("\"" + std::string(raw) + "\"", nullptr, false);
  return decoded.is_string() && decoded.get_ref<const std::string&>() == name;
}

std::size_t digits(long n) {
  char buf[24];
  return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf);
}

}  // namespace

// One validating pass over a JSON text, without recursion: the grammar of RFC 8259, strings
// checked as UTF-8 and for lone surrogate escapes, a leading byte order mark skipped and numbers
// beyond a double refused, as the tree parser does. On the way it notes where the elements of
// the wanted member list lie and whether each object has an "id" member of its own.
class SyncScanner {
 public:
  SyncScanner(std::string_view text, std::string_view member) : t_(text), member_(member) {}

  /// Whether the text is valid and an object; then present() tells whether it has the member
  /// and elements() gives the elements of its last occurrence when that is a list.
  bool run() {
    if (t_.starts_with("\xEF\xBB\xBF")) p_ = 3;
    space();
    if (peek() != '{') return false;
    std::vector<char> stack;  // the open containers: '{' or '['
    for (;;) {
      // A value begins.
      char c = peek();
      begin(stack.size(), c);
      if (c == '{' || c == '[') {
        ++p_;
        space();
        if (peek() == (c == '{' ? '}' : ']')) {
          ++p_;
        } else {
          stack.push_back(c);
          if (c == '{' && !key(stack.size())) return false;
          continue;
        }
      } else if (!scalar(c)) {
        return false;
      }
      // A value has ended; so may the containers around it.
      for (;;) {
        end(stack.size());
        space();
        if (stack.empty()) {
          // The parser takes a NUL byte for the end of its input.
          return p_ == t_.size() || t_[p_] == '\0';
        }
        char s = peek();
        if (s == ',') {
          ++p_;
          space();
          if (stack.back() == '{' && !key(stack.size())) return false;
          break;
        }
        if (s != (stack.back() == '{' ? '}' : ']')) return false;
        ++p_;
        stack.pop_back();
      }
    }
  }

  bool present() const { return present_; }
  std::optional<std::vector<SyncAnswer::Element>>& elements() { return found_; }

 private:
  using Element = SyncAnswer::Element;
  using Kind = SyncAnswer::Kind;

  char peek() const { return p_ < t_.size() ? t_[p_] : '\0'; }
  void space() {
    while (p_ < t_.size() && isSpace(t_[p_])) ++p_;
  }

  // Depth 1 holds the members of the document, depth 2 the elements of the wanted list while
  // it is read, depth 3 the members of such an element.
  void begin(std::size_t depth, char c) {
    if (depth == 1 && wanted_) {
      found_.reset();  // a later occurrence of the member replaces an earlier one
      if (c == '[') {
        collecting_ = true;
        elements_.clear();
      }
    } else if (depth == 2 && collecting_) {
      elements_.push_back(Element{p_, 0, c == '{' ? Kind::EmptyObject : Kind::Other});
    }
  }
  void end(std::size_t depth) {
    if (depth == 2 && collecting_) {
      elements_.back().end = p_;
    } else if (depth == 1 && collecting_) {
      found_ = std::move(elements_);
      elements_.clear();
      collecting_ = false;
    }
  }
  // At a key of an object at `depth`: the key, its colon and the blanks around it.
  bool key(std::size_t depth) {
    if (peek() != '"') return false;
    std::string_view raw;
    if (!string(raw)) return false;
    space();
    if (peek() != ':') return false;
    ++p_;
    space();
    if (depth == 1) {
      wanted_ = keyIs(raw, member_);
      present_ = present_ || wanted_;
    } else if (depth == 3 && collecting_) {
      Element& e = elements_.back();
      if (keyIs(raw, "id")) e.kind = Kind::ObjectWithId;
      else if (e.kind == Kind::EmptyObject) e.kind = Kind::Object;
    }
    return true;
  }

  bool scalar(char c) {
    std::string_view raw;
    if (c == '"') return string(raw);
    if (c == '-' || isDigit(c)) return number();
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return false;
  }
  bool literal(std::string_view word) {
    if (t_.substr(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }
  bool number() {
    std::size_t start = p_;
    bool exponent = false;
    if (peek() == '-') ++p_;
    if (peek() == '0') {
      ++p_;
    } else if (isDigit(peek())) {
      while (isDigit(peek())) ++p_;
    } else {
      return false;
    }
    if (peek() == '.') {
      ++p_;
      if (!isDigit(peek())) return false;
      while (isDigit(peek())) ++p_;
    }
    if (peek() == 'e' || peek() == 'E') {
      exponent = true;
      ++p_;
      if (peek() == '+' || peek() == '-') ++p_;
      if (!isDigit(peek())) return false;
      while (isDigit(peek())) ++p_;
    }
    // A number too large for a double is an error of the parser, not infinity.
    if (exponent || p_ - start > 300) {
      std::string text(t_.substr(start, p_ - start));
      if (!std::isfinite(std::strtod(text.c_str(), nullptr))) return false;
    }
    return true;
  }
  bool hex4(std::size_t at, unsigned& value) const {
    if (at + 4 > t_.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      char c = t_[i];
      value <<= 4;
      if (isDigit(c)) value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
      else return false;
    }
    return true;
  }
  // At a quote: the string, its raw content (between the quotes) in `raw`.
  bool string(std::string_view& raw) {
    std::size_t start = ++p_;
    const std::size_t n = t_.size();
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(t_[i]); };
    auto inRange = [&](std::size_t i, unsigned lo, unsigned hi) { return i < n && byte(i) >= lo && byte(i) <= hi; };
    for (;;) {
      if (p_ >= n) return false;
      unsigned char c = byte(p_);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c < 0x80 && c != '\\') {
        ++p_;
        continue;
      }
      if (c == '\\') {
        if (p_ + 1 >= n) return false;
        char e = t_[p_ + 1];
        if (e != 'u') {
          if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
            return false;
          p_ += 2;
          continue;
        }
        unsigned unit = 0;
        if (!hex4(p_ + 2, unit)) return false;
        p_ += 6;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          unsigned low = 0;
          if (p_ + 1 >= n || t_[p_] != '\\' || t_[p_ + 1] != 'u' || !hex4(p_ + 2, low) || low < 0xDC00 || low > 0xDFFF)
            return false;
          p_ += 6;
        }
        continue;
      }
      // A UTF-8 sequence of two to four bytes, well formed.
      std::size_t len = 0;
      if (c >= 0xC2 && c <= 0xDF) len = inRange(p_ + 1, 0x80, 0xBF) ? 2 : 0;
      else if (c == 0xE0) len = inRange(p_ + 1, 0xA0, 0xBF) && inRange(p_ + 2, 0x80, 0xBF) ? 3 : 0;
      else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
        len = inRange(p_ + 1, 0x80, 0xBF) && inRange(p_ + 2, 0x80, 0xBF) ? 3 : 0;
      else if (c == 0xED) len = inRange(p_ + 1, 0x80, 0x9F) && inRange(p_ + 2, 0x80, 0xBF) ? 3 : 0;
      else if (c == 0xF0)
        len = inRange(p_ + 1, 0x90, 0xBF) && inRange(p_ + 2, 0x80, 0xBF) && inRange(p_ + 3, 0x80, 0xBF) ? 4 : 0;
      else if (c >= 0xF1 && c <= 0xF3)
        len = inRange(p_ + 1, 0x80, 0xBF) && inRange(p_ + 2, 0x80, 0xBF) && inRange(p_ + 3, 0x80, 0xBF) ? 4 : 0;
      else if (c == 0xF4)
        len = inRange(p_ + 1, 0x80, 0x8F) && inRange(p_ + 2, 0x80, 0xBF) && inRange(p_ + 3, 0x80, 0xBF) ? 4 : 0;
      if (len == 0) return false;
      p_ += len;
    }
    raw = t_.substr(start, p_ - start);
    ++p_;
    return true;
  }

  std::string_view t_;
  std::string_view member_;
  std::size_t p_ = 0;
  bool wanted_ = false;      // the last key of the document names the member
  bool present_ = false;     // some key of the document does
  bool collecting_ = false;  // inside the member's list
  std::vector<Element> elements_;
  std::optional<std::vector<Element>> found_;
};

bool hasMember(std::string_view body, std::string_view member) {
  SyncScanner scanner(body, member);
  return scanner.run() && scanner.present();
}

std::optional<SyncAnswer> SyncAnswer::scan(std::string_view body, std::string_view member) {
  SyncScanner scanner(body, member);
  if (!scanner.run() || !scanner.elements()) return std::nullopt;
  SyncAnswer answer;
  answer.body_ = body;
  answer.elements_ = std::move(*scanner.elements());
  answer.number(0);
  return answer;
}

void SyncAnswer::number(long firstId) {
  firstId_ = firstId;
  rewritten_.clear();
  size_ = 2 + (elements_.empty() ? 0 : elements_.size() - 1);
  constexpr std::size_t idMember = std::string_view("\"id\":").size();
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    const Element& e = elements_[i];
    long id = firstId + static_cast<long>(i);
    switch (e.kind) {
      case Kind::Object:  // its text without '}', then ,"id":N}
        size_ += e.end - 1 - e.begin + 1 + idMember + digits(id) + 1;
        break;
      case Kind::EmptyObject:
        size_ += e.end - 1 - e.begin + idMember + digits(id) + 1;
        break;
      case Kind::Other:  // {"id":N}
        size_ += 1 + idMember + digits(id) + 1;
        break;
      case Kind::ObjectWithId: {
        auto record = ojson::parse(body_.substr(e.begin, e.end - e.begin));
        record["id"] = id;
        size_ += (rewritten_[i] = record.dump()).size();
        break;
      }
    }
  }
}

void SyncAnswer::append(std::string& out, std::size_t i) const {
  const Element& e = elements_[i];
  if (e.kind == Kind::ObjectWithId) {
    out += rewritten_.at(i);
    return;
  }
  if (e.kind == Kind::Other) {
    out += '{';
  } else {
    out.append(body_.substr(e.begin, e.end - 1 - e.begin));
    if (e.kind == Kind::Object) out += ',';
  }
  char buf[24];
  auto len = std::to_chars(buf, buf + sizeof buf, firstId_ + static_cast<long>(i)).ptr - buf;
  out += "\"id\":";
  out.append(buf, static_cast<std::size_t>(len));
  out += '}';
}

bool SyncAnswer::next(std::string& out, std::size_t limit) {
  if (closed_) return false;
  std::size_t start = out.size();
  if (!opened_) {
    out += '[';
    opened_ = true;
  }
  while (next_ < elements_.size() && out.size() - start < limit) {
    if (next_ > 0) out += ',';
    append(out, next_++);
  }
  if (next_ == elements_.size()) {
    out += ']';
    closed_ = true;
  }
  return true;
}

std::string SyncAnswer::text() {
  std::string out;
  out.reserve(size_);
  while (next(out, size_)) {
  }
  return out;
}

}  // namespace velka::testing
