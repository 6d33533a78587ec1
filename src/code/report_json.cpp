#include "code/report_json.h"

#include <array>
#include <cctype>
#include <cstring>

#include "base/fs.h"
#include "base/io.h"
#include "base/json.h"
#include "base/utf8.h"

namespace velka::code {

namespace {

constexpr std::size_t kReadChunk = 256 * 1024;
constexpr std::size_t kPiece = 64 * 1024;

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes a string copies as they are: printable ASCII but the quote, the backslash and markup.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return plain;
}();

std::string describe(int c) {
  if (c >= 0x21 && c < 0x7f) return std::string("character '") + static_cast<char>(c) + "'";
  static const char* hex = "0123456789ABCDEF";
  std::string out = "byte 0x";
  out.push_back(hex[(c >> 4) & 15]);
  out.push_back(hex[c & 15]);
  if (c == ' ') return "space";
  if (c == '\n') return "line break";
  return out;
}

}  // namespace

// --- Source ---------------------------------------------------------------------------------

JsonSource::JsonSource(io::Input& in) : in_(in) {}

bool JsonSource::ensure(std::size_t n) {
  while (buf_.size() - pos_ < n) {
    if (ended_) return false;
    // Keep what is not taken yet; drop the rest.
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      base_ += pos_;
      pos_ = 0;
    }
    const std::size_t had = buf_.size();
    buf_.resize(had + kReadChunk);
    long got = in_.read(buf_.data() + had, kReadChunk);
    buf_.resize(had + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got < 0) readError_ = Error("read error");
    if (got <= 0) ended_ = true;
  }
  return true;
}

void JsonSource::skipSpace() {
  for (;;) {
    int c = peek();
    if (!isSpace(c)) return;
    take();
    if (c == '\n') {
      ++line_;
      lineStart_ = offset();
    }
  }
}

std::string JsonSource::where() const {
  return "line " + std::to_string(line_) + ", column " + std::to_string(offset() - lineStart_ + 1);
}

// --- Copier ---------------------------------------------------------------------------------

enum class JsonCopier::State : std::uint8_t {
  kValue,        // a value is due
  kArrayFirst,   // after "[": a value or "]"
  kObjectFirst,  // after "{": a key or "}"
  kKey,          // after "," in an object: a key
  kColon,        // after a key
  kAfter,        // after a value inside a list or object: "," or the close
  kString,       // inside a string (a key when inKey_)
  kNumber,
  kLiteral,
  kEnd,  // after the value
};

JsonCopier::JsonCopier(JsonSource& source, const JsonLayout* layout, bool wholeInput)
    : src_(source),
      layout_(layout != nullptr ? *layout : JsonLayout{}),
      produce_(layout != nullptr),
      pretty_(layout != nullptr && !layout->indent.empty()),
      whole_(wholeInput),
      state_(State::kValue) {}

Result<std::string_view> JsonCopier::next() {
  out_.clear();
  if (done_) return std::string_view();
  if (auto st = run(kPiece); !st) return fail(st.error());
  return std::string_view(out_);
}

Status JsonCopier::finish() {
  while (!done_) {
    out_.clear();
    if (auto st = run(kPiece); !st) return st;
  }
  return {};
}

Status JsonCopier::syntax(std::string what) {
  if (src_.readError()) return fail(*src_.readError());
  return fail(Error(std::string(kJsonSyntaxError), what + " at " + src_.where()));
}

Status JsonCopier::unexpected(int c, std::string_view context) {
  if (c < 0) return syntax(std::string("unexpected end of the text") + std::string(context));
  return syntax("unexpected " + describe(c) + std::string(context));
}

void JsonCopier::newline(std::size_t depth) {
  if (!pretty_ || !produce_) return;
  out_.push_back('\n');
  out_.append(layout_.prefix);
  for (std::size_t i = 0; i < depth; ++i) out_.append(layout_.indent);
}

Status JsonCopier::completeValue() {
  if (stack_.empty()) {
    state_ = State::kEnd;
  } else {
    state_ = State::kAfter;
  }
  return {};
}

Status JsonCopier::startValue(int c) {
  switch (c) {
    case '{':
    case '[':
      if (stack_.size() >= json::kMaxDepth)
        return syntax("lists and objects nested deeper than " + std::to_string(json::kMaxDepth) + " levels");
      src_.take();
      emit(static_cast<char>(c));
      stack_.push_back(static_cast<char>(c));
      state_ = c == '{' ? State::kObjectFirst : State::kArrayFirst;
      return {};
    case '"':
      src_.take();
      emit('"');
      inKey_ = false;
      state_ = State::kString;
      return {};
    case 't':
      literal_ = "true";
      state_ = State::kLiteral;
      return {};
    case 'f':
      literal_ = "false";
      state_ = State::kLiteral;
      return {};
    case 'n':
      literal_ = "null";
      state_ = State::kLiteral;
      return {};
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        numberState_ = -1;
        state_ = State::kNumber;
        return {};
      }
      return unexpected(c, " where a value was expected");
  }
}

Status JsonCopier::string(bool key) {
  // Whole runs of plain bytes at a time: this loop is where the time of a copy goes.
  for (;;) {
    std::string_view in = src_.available();
    if (in.empty()) {
      if (!src_.ensure(1)) return unexpected(-1, " inside a string");
      continue;
    }
    std::size_t i = 0;
    while (i < in.size() && kPlain[static_cast<unsigned char>(in[i])]) ++i;
    emit(in.substr(0, i));
    src_.advance(i);
    if (i == in.size()) {
      if (produce_ && out_.size() >= kPiece) return {};
      continue;
    }
    const auto c = static_cast<unsigned char>(in[i]);
    switch (c) {
      case '"':
        src_.advance(1);
        emit('"');
        if (key) {
          state_ = State::kColon;
          return {};
        }
        return completeValue();
      case '<':
        src_.advance(1);
        emit("\\u003c");
        continue;
      case '>':
        src_.advance(1);
        emit("\\u003e");
        continue;
      case '&':
        src_.advance(1);
        emit("\\u0026");
        continue;
      case '\\': {
        if (!src_.ensure(2)) return unexpected(-1, " inside a string");
        const char e = src_.available()[1];
        if (e == 'u') {
          if (!src_.ensure(6)) return unexpected(-1, " inside a string");
          std::string_view u = src_.available().substr(0, 6);
          for (std::size_t k = 2; k < 6; ++k) {
            if (!std::isxdigit(static_cast<unsigned char>(u[k]))) {
              src_.advance(k);
              return unexpected(static_cast<unsigned char>(u[k]), " in a \\u escape");
            }
          }
          // A surrogate stands only as the first half of a pair: a lone one becomes U+FFFD,
          // as readers that refuse it would refuse the whole report.
          const unsigned unit = static_cast<unsigned>(std::stoul(std::string(u.substr(2)), nullptr, 16));
          if (unit >= 0xD800 && unit <= 0xDFFF) {
            bool paired = false;
            if (unit <= 0xDBFF && src_.ensure(12)) {
              std::string_view low = src_.available().substr(6, 6);
              if (low[0] == '\\' && low[1] == 'u' && std::isxdigit(static_cast<unsigned char>(low[2])) &&
                  std::isxdigit(static_cast<unsigned char>(low[3])) && std::isxdigit(static_cast<unsigned char>(low[4])) &&
                  std::isxdigit(static_cast<unsigned char>(low[5]))) {
                const unsigned second = static_cast<unsigned>(std::stoul(std::string(low.substr(2)), nullptr, 16));
                paired = second >= 0xDC00 && second <= 0xDFFF;
              }
            }
            if (paired) {
              emit(src_.available().substr(0, 12));
              src_.advance(12);
            } else {
              emit("\\ufffd");
              src_.advance(6);
            }
            continue;
          }
          emit(u);
          src_.advance(6);
          continue;
        }
        if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
          return syntax("invalid escape '\\" + std::string(1, e) + "'");
        }
        emit(src_.available().substr(0, 2));
        src_.advance(2);
        continue;
      }
      default:
        if (c < 0x20) return syntax("control character " + describe(c) + " inside a string");
        // A multi-byte sequence, perhaps cut by the end of the buffer.
        src_.ensure(4);
        char32_t cp = 0;
        std::size_t n = utf8::sequenceLength(src_.available(), cp);
        if (n == 0) {
          emit("\\ufffd");
          src_.advance(1);
        } else if (cp == 0x2028 || cp == 0x2029) {
          emit(cp == 0x2028 ? "\\u2028" : "\\u2029");
          src_.advance(n);
        } else {
          emit(src_.available().substr(0, n));
          src_.advance(n);
        }
        continue;
    }
  }
}

Status JsonCopier::number() {
  // States: -1 start, 0 after "-", 1 after a leading 0, 2 in the integer, 3 after ".", 4 in the
  // fraction, 5 after "e", 6 after the exponent's sign, 7 in the exponent.
  for (;;) {
    int c = src_.peek();
    const bool digit = c >= '0' && c <= '9';
    int next = -2;
    switch (numberState_) {
      case -1: next = c == '-' ? 0 : c == '0' ? 1 : 2; break;
      case 0: next = c == '0' ? 1 : digit ? 2 : -2; break;
      case 1: next = c == '.' ? 3 : (c == 'e' || c == 'E') ? 5 : -3; break;
      case 2: next = digit ? 2 : c == '.' ? 3 : (c == 'e' || c == 'E') ? 5 : -3; break;
      case 3: next = digit ? 4 : -2; break;
      case 4: next = digit ? 4 : (c == 'e' || c == 'E') ? 5 : -3; break;
      case 5: next = (c == '+' || c == '-') ? 6 : digit ? 7 : -2; break;
      case 6: next = digit ? 7 : -2; break;
      case 7: next = digit ? 7 : -3; break;
    }
    if (next == -3) return completeValue();  // the number ended before c
    if (next == -2) return unexpected(c, " in a number");
    src_.take();
    emit(static_cast<char>(c));
    numberState_ = next;
  }
}

Status JsonCopier::run(std::size_t budget) {
  while (!done_ && (!produce_ || out_.size() < budget)) {
    switch (state_) {
      case State::kString:
        if (auto st = string(inKey_); !st) return st;
        continue;
      case State::kNumber:
        if (auto st = number(); !st) return st;
        continue;
      case State::kLiteral: {
        while (!literal_.empty()) {
          int c = src_.peek();
          if (c != literal_.front()) return unexpected(c, " in a literal");
          src_.take();
          emit(static_cast<char>(c));
          literal_.remove_prefix(1);
        }
        if (auto st = completeValue(); !st) return st;
        continue;
      }
      default:
        break;
    }
    if (state_ == State::kEnd && !whole_) {
      done_ = true;
      break;
    }
    src_.skipSpace();
    const int c = src_.peek();
    switch (state_) {
      case State::kValue:
        if (auto st = startValue(c); !st) return st;
        break;
      case State::kArrayFirst:
        if (c == ']') {
          src_.take();
          stack_.pop_back();
          emit(']');
          if (auto st = completeValue(); !st) return st;
          break;
        }
        newline(stack_.size());
        if (auto st = startValue(c); !st) return st;
        break;
      case State::kObjectFirst:
      case State::kKey:
        if (c == '}' && state_ == State::kObjectFirst) {
          src_.take();
          stack_.pop_back();
          emit('}');
          if (auto st = completeValue(); !st) return st;
          break;
        }
        if (c != '"') return unexpected(c, " where a member name was expected");
        if (state_ == State::kObjectFirst) newline(stack_.size());
        src_.take();
        emit('"');
        inKey_ = true;
        state_ = State::kString;
        break;
      case State::kColon:
        if (c != ':') return unexpected(c, " after a member name");
        src_.take();
        emit(pretty_ ? ": " : ":");
        inKey_ = false;
        state_ = State::kValue;
        break;
      case State::kAfter: {
        const char open = stack_.back();
        if (c == ',') {
          src_.take();
          emit(',');
          newline(stack_.size());
          state_ = open == '{' ? State::kKey : State::kValue;
          break;
        }
        if ((open == '[' && c == ']') || (open == '{' && c == '}')) {
          src_.take();
          stack_.pop_back();
          newline(stack_.size());
          emit(static_cast<char>(c));
          if (auto st = completeValue(); !st) return st;
          break;
        }
        return unexpected(c, open == '[' ? " in a list" : " in an object");
      }
      case State::kEnd:
        if (c >= 0) return unexpected(c, " after the end of the value");
        if (src_.readError()) return fail(*src_.readError());
        done_ = true;
        break;
      default:
        break;
    }
  }
  return {};
}

Status copyJson(io::Input& in, io::Output* out, const JsonLayout& layout) {
  JsonSource source(in);
  JsonCopier copier(source, out != nullptr ? &layout : nullptr, true);
  if (out == nullptr) return copier.finish();
  for (;;) {
    auto piece = copier.next();
    if (!piece) return fail(piece.error());
    if (piece->empty()) return {};
    if (!out->write(*piece)) return fail(fs::writeErrorOf(*out));
  }
}

void appendQuotedInside(std::string& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"' || text[i] == '\\') {
      out.append(text.substr(start, i - start));
      out.push_back('\\');
      start = i;
    }
  }
  out.append(text.substr(start));
}

std::size_t quotedInsideSize(std::string_view text) {
  std::size_t n = text.size();
  for (char c : text) n += (c == '"' || c == '\\') ? 1 : 0;
  return n;
}

}  // namespace velka::code
