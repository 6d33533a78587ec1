#include "api/json_text.h"

#include <cstdio>

#include "base/io.h"
#include "base/json.h"

namespace velka::api {

enum class JsonReformatter::State : unsigned char {
  Value,          // a value must begin
  ValueOrEnd,     // after '[': a value or ']'
  KeyOrEnd,       // after '{': a key or '}'
  Key,            // after ',' in an object
  Colon,          // after a key
  CommaOrEnd,     // after a value inside an object or array
  End,            // after the top-level value
  String,         // inside a string
  StringEsc,      // after a backslash
  StringHex,      // inside \uXXXX
  Literal,        // inside true/false/null
  NumNeg,         // after '-'
  Num0,           // after a leading 0
  Num1,           // in the integer digits
  NumDot,         // after '.'
  NumFrac,        // in the fraction digits
  NumE,           // after 'e'
  NumESign,       // after the exponent's sign
  NumExp,         // in the exponent digits
};

namespace {

std::string quoteChar(char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  unsigned char u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7f) {
    char buf[16];
    switch (c) {
      case '\n': return "'\\n'";
      case '\r': return "'\\r'";
      case '\t': return "'\\t'";
      default: std::snprintf(buf, sizeof buf, "'\\x%02x'", u); return buf;
    }
  }
  if (u >= 0x80) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "'\\x%02x'", u);
    return buf;
  }
  return std::string("'") + c + "'";
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

JsonReformatter::JsonReformatter(Mode mode, io::Output* out, std::string indent)
    : mode_(mode), out_(out), indent_(std::move(indent)), state_(State::Value) {
  if (mode_ != Mode::Validate) buf_.reserve(1 << 16);
}

Status JsonReformatter::error(std::string_view context, char c) {
  return fail(Error("SyntaxError", "invalid character " + quoteChar(c) + " " + std::string(context))
                  .set("Offset", static_cast<std::int64_t>(offset_)));
}

void JsonReformatter::newline() {
  if (mode_ != Mode::Indent) return;
  buf_.push_back('\n');
  for (std::size_t i = 0; i < stack_.size(); ++i) buf_.append(indent_);
}

// Called before the first byte of a value or of a closing bracket is written.
void JsonReformatter::beforeValue() {
  if (needIndent_) {
    needIndent_ = false;
    newline();
  }
}

Status JsonReformatter::endValue() {
  if (stack_.empty()) {
    state_ = State::End;
    sawValue_ = true;
  } else {
    state_ = State::CommaOrEnd;
  }
  return {};
}

Status JsonReformatter::flush() {
  if (mode_ == Mode::Validate || buf_.empty() || !out_) return {};
  if (!out_->write(buf_)) writeFailed_ = true;
  buf_.clear();
  if (writeFailed_) return fail("write of reformatted JSON failed");
  return {};
}

Status JsonReformatter::step(char c) {
  switch (state_) {
    case State::String: {
      unsigned char u = static_cast<unsigned char>(c);
      if (mode_ == Mode::CompactEscaped) {
        if (utf8Pending_ == 1 && u == 0x80) {
          utf8Pending_ = 2;
        } else if (utf8Pending_ == 2 && (u == 0xA8 || u == 0xA9)) {
          buf_.resize(buf_.size() - 2);
          put(u == 0xA8 ? "\\u2028" : "\\u2029");
          utf8Pending_ = 0;
          return {};
        } else {
          utf8Pending_ = u == 0xE2 ? 1 : 0;
        }
      }
      if (c == '"') {
        put(c);
        utf8Pending_ = 0;
        if (!stack_.empty() && stack_.back() == '{' && state_ == State::String && sawKey_) {
          sawKey_ = false;
          state_ = State::Colon;
          return {};
        }
        return endValue();
      }
      if (c == '\\') {
        put(c);
        state_ = State::StringEsc;
        return {};
      }
      if (u < 0x20) return error("in string literal", c);
      if (mode_ == Mode::CompactEscaped && (c == '<' || c == '>' || c == '&')) {
        put(c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026");
        return {};
      }
      put(c);
      return {};
    }
    case State::StringEsc:
      switch (c) {
        case 'b': case 'f': case 'n': case 'r': case 't': case '\\': case '/': case '"':
          put(c);
          state_ = State::String;
          return {};
        case 'u':
          put(c);
          hexLeft_ = 4;
          state_ = State::StringHex;
          return {};
        default:
          return error("in string escape code", c);
      }
    case State::StringHex:
      if (!std::isxdigit(static_cast<unsigned char>(c))) return error("in \\u hexadecimal character escape", c);
      put(c);
      if (--hexLeft_ == 0) state_ = State::String;
      return {};
    case State::Literal:
      if (literal_.empty() || c != literal_.front()) {
        return fail(Error("SyntaxError", "invalid character " + quoteChar(c) + " in literal " + std::string(literalName_) +
                                             " (expecting " + quoteChar(literal_.front()) + ")"));
      }
      put(c);
      literal_.remove_prefix(1);
      if (literal_.empty()) return endValue();
      return {};
    case State::NumNeg:
      if (c == '0') {
        put(c);
        state_ = State::Num0;
        return {};
      }
      if (isDigit(c)) {
        put(c);
        state_ = State::Num1;
        return {};
      }
      return error("in numeric literal", c);
    case State::Num1:
      if (isDigit(c)) {
        put(c);
        return {};
      }
      [[fallthrough]];
    case State::Num0:
      if (c == '.') {
        put(c);
        state_ = State::NumDot;
        return {};
      }
      if (c == 'e' || c == 'E') {
        put(c);
        state_ = State::NumE;
        return {};
      }
      if (auto s = endValue(); !s) return s;
      return step(c);
    case State::NumDot:
      if (isDigit(c)) {
        put(c);
        state_ = State::NumFrac;
        return {};
      }
      return error("after decimal point in numeric literal", c);
    case State::NumFrac:
      if (isDigit(c)) {
        put(c);
        return {};
      }
      if (c == 'e' || c == 'E') {
        put(c);
        state_ = State::NumE;
        return {};
      }
      if (auto s = endValue(); !s) return s;
      return step(c);
    case State::NumE:
      if (c == '+' || c == '-') {
        put(c);
        state_ = State::NumESign;
        return {};
      }
      [[fallthrough]];
    case State::NumESign:
      if (isDigit(c)) {
        put(c);
        state_ = State::NumExp;
        return {};
      }
      return error("in exponent of numeric literal", c);
    case State::NumExp:
      if (isDigit(c)) {
        put(c);
        return {};
      }
      if (auto s = endValue(); !s) return s;
      return step(c);
    default:
      break;
  }

  // Structural states: white space between tokens is dropped.
  if (isSpace(c)) return {};
  switch (state_) {
    case State::End:
      return error("after top-level value", c);
    case State::Colon:
      if (c != ':') return error("after object key", c);
      put(c);
      if (mode_ == Mode::Indent) put(' ');
      state_ = State::Value;
      return {};
    case State::CommaOrEnd:
      if (c == ',') {
        put(c);
        newline();
        state_ = stack_.back() == '{' ? State::Key : State::Value;
        return {};
      }
      if ((c == '}' && stack_.back() == '{') || (c == ']' && stack_.back() == '[')) {
        stack_.pop_back();
        newline();
        put(c);
        return endValue();
      }
      return error(stack_.back() == '{' ? "after object key:value pair" : "after array element", c);
    case State::KeyOrEnd:
    case State::Key:
      if (c == '}' && state_ == State::KeyOrEnd) {
        needIndent_ = false;
        stack_.pop_back();
        put(c);
        return endValue();
      }
      if (c != '"') return error("looking for beginning of object key string", c);
      beforeValue();
      put(c);
      sawKey_ = true;
      state_ = State::String;
      return {};
    case State::ValueOrEnd:
      if (c == ']') {
        needIndent_ = false;
        stack_.pop_back();
        put(c);
        return endValue();
      }
      [[fallthrough]];
    case State::Value:
      beforeValue();
      switch (c) {
        case '{':
        case '[':
          if (stack_.size() >= json::kMaxDepth) return fail(json::depthError(offset_));
          put(c);
          stack_.push_back(c);
          needIndent_ = true;
          state_ = c == '{' ? State::KeyOrEnd : State::ValueOrEnd;
          return {};
        case '"':
          put(c);
          sawKey_ = false;
          state_ = State::String;
          return {};
        case '-':
          put(c);
          state_ = State::NumNeg;
          return {};
        case '0':
          put(c);
          state_ = State::Num0;
          return {};
        case 't':
        case 'f':
        case 'n':
          put(c);
          literalName_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
          literal_ = literalName_.substr(1);
          state_ = State::Literal;
          return {};
        default:
          if (c >= '1' && c <= '9') {
            put(c);
            state_ = State::Num1;
            return {};
          }
          return error("looking for beginning of value", c);
      }
    default:
      return error("looking for beginning of value", c);
  }
}

namespace {

// Bytes that may follow one another inside a string without a decision: everything but the
// quote, the backslash and control characters; for the escaping mode also "<", ">", "&" and
// the first byte of U+2028/U+2029.
struct PlainBytes {
  bool plain[256];
  constexpr explicit PlainBytes(bool escaping) : plain() {
    for (int c = 0; c < 256; ++c) {
      bool p = c >= 0x20 && c != '"' && c != '\\';
      if (escaping && (c == '<' || c == '>' || c == '&' || c == 0xE2)) p = false;
      plain[c] = p;
    }
  }
};
constexpr PlainBytes kPlainInString(false);
constexpr PlainBytes kPlainInEscapedString(true);

}  // namespace

Status JsonReformatter::feed(std::string_view chunk) {
  const char* const data = chunk.data();
  const std::size_t n = chunk.size();
  const bool* const plain = mode_ == Mode::CompactEscaped ? kPlainInEscapedString.plain : kPlainInString.plain;
  std::size_t i = 0;
  while (i < n) {
    // Runs that need no decision byte by byte: the inside of strings, digits of numbers, and
    // white space between tokens. They are taken whole; the byte that ends a run goes through
    // the state machine.
    std::size_t run = i;
    if (state_ == State::String && utf8Pending_ == 0) {
      while (run < n && plain[static_cast<unsigned char>(data[run])]) ++run;
    } else if (state_ == State::Num1 || state_ == State::NumFrac || state_ == State::NumExp) {
      while (run < n && isDigit(data[run])) ++run;
    } else if (state_ < State::String) {  // between tokens
      while (run < n && isSpace(data[run])) ++run;
      offset_ += run - i;
      i = run;
      if (i == n) break;
      run = i;
    }
    if (run > i) {
      put(std::string_view(data + i, run - i));
      offset_ += run - i;
      i = run;
    } else {
      if (auto s = step(data[i]); !s) return s;
      ++offset_;
      ++i;
    }
    // Indentation can make the output many times longer than the piece fed: pass it on as it
    // grows instead of holding it all.
    if (buf_.size() >= (1 << 16) && utf8Pending_ == 0)
      if (auto s = flush(); !s) return s;
  }
  return {};
}

Status JsonReformatter::finish() {
  switch (state_) {
    case State::Num0:
    case State::Num1:
    case State::NumFrac:
    case State::NumExp:
      if (stack_.empty()) {
        state_ = State::End;
        sawValue_ = true;
      }
      break;
    default:
      break;
  }
  if (state_ != State::End || !sawValue_) return fail(Error("SyntaxError", "unexpected end of JSON input"));
  if (mode_ == Mode::Indent) put('\n');
  return flush();
}

namespace {
Result<std::string> run(JsonReformatter::Mode mode, std::string_view text) {
  io::StringOutput out;
  JsonReformatter r(mode, &out);
  if (auto s = r.feed(text); !s) return fail(s.error());
  if (auto s = r.finish(); !s) return fail(s.error());
  return out.str();
}
}  // namespace

Result<std::string> indentJson(std::string_view text) { return run(JsonReformatter::Mode::Indent, text); }
Result<std::string> compactJson(std::string_view text) { return run(JsonReformatter::Mode::CompactEscaped, text); }
Status validateJson(std::string_view text) {
  JsonReformatter r(JsonReformatter::Mode::Validate, nullptr);
  if (auto s = r.feed(text); !s) return s;
  return r.finish();
}

}  // namespace velka::api
