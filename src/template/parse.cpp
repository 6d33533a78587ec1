// Lexer and parser of the template language: the state machine and grammar of Go's
// text/template/parse, so that templates are read the way Go reads them, with Go's error
// texts. The lexer tokenises the whole text up front; the parser is recursive descent with a
// bound on the nesting.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "template/parser.h"
#include "template/text.h"

namespace velka::tmpl::detail {

namespace {

enum class ItemType {
  Error, Bool, Char, CharConstant, Complex, Assign, Declare, Eof, Field, Identifier, LeftDelim, LeftParen,
  Number, Pipe, RawString, RightDelim, RightParen, Space, String, Text, Variable,
  Keyword,  // the keywords follow
  Block, Break, Continue, Dot, Define, Else, End, If, Nil, Range, Template, With,
};

struct Item {
  ItemType type;
  std::size_t pos;
  std::string val;
  int line;
};

constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";
constexpr std::size_t kTrimMarkerLen = 2;  // the marker and the blank beside it

bool isSpace(char32_t r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }
bool isAlphaNumeric(char32_t r) { return r == '_' || isLetter(r) || isDigit(r); }
bool startsWith(std::string_view s, std::size_t at, std::string_view prefix) {
  return at <= s.size() && s.substr(at).starts_with(prefix);
}
bool hasLeftTrimMarker(std::string_view s, std::size_t at) {
  return s.size() >= at + 2 && s[at] == '-' && isSpace(static_cast<unsigned char>(s[at + 1]));
}
bool hasRightTrimMarker(std::string_view s, std::size_t at) {
  return s.size() >= at + 2 && isSpace(static_cast<unsigned char>(s[at])) && s[at + 1] == '-';
}
std::size_t countNewlines(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

ItemType keyword(std::string_view word) {
  static constexpr std::pair<std::string_view, ItemType> kKeywords[] = {
      {".", ItemType::Dot},         {"block", ItemType::Block}, {"break", ItemType::Break},
      {"continue", ItemType::Continue}, {"define", ItemType::Define}, {"else", ItemType::Else},
      {"end", ItemType::End},       {"if", ItemType::If},       {"range", ItemType::Range},
      {"nil", ItemType::Nil},       {"template", ItemType::Template}, {"with", ItemType::With},
  };
  for (const auto& [w, t] : kKeywords)
    if (w == word) return t;
  return ItemType::Error;
}

/// Go's lexer as a loop over its states; the items end with Eof or with one Error item.
class Lexer {
 public:
  explicit Lexer(std::string_view input) : in_(input) {}

  std::vector<Item> run() {
    State state = State::Text;
    while (state != State::Done) {
      switch (state) {
        case State::Text: state = lexText(); break;
        case State::LeftDelim: state = lexLeftDelim(); break;
        case State::Comment: state = lexComment(); break;
        case State::RightDelim: state = lexRightDelim(); break;
        case State::InsideAction: state = lexInsideAction(); break;
        case State::Done: break;
      }
    }
    return std::move(items_);
  }

 private:
  enum class State { Text, LeftDelim, Comment, RightDelim, InsideAction, Done };
  static constexpr char32_t kEof = 0xFFFFFFFF;

  char32_t next() {
    if (pos_ >= in_.size()) {
      atEof_ = true;
      return kEof;
    }
    Rune r = decodeRune(in_, pos_);
    pos_ += r.width;
    if (r.value == '\n') ++line_;
    return r.value;
  }
  char32_t peek() {
    char32_t r = next();
    backup();
    return r;
  }
  void backup() {
    if (!atEof_ && pos_ > 0) {
      Rune r = decodeLastRune(in_, pos_);
      pos_ -= r.width;
      if (r.value == '\n') --line_;
    }
    atEof_ = false;
  }
  void emit(ItemType t) {
    items_.push_back({t, start_, std::string(in_.substr(start_, pos_ - start_)), startLine_});
    start_ = pos_;
    startLine_ = line_;
  }
  void ignore() {
    line_ += static_cast<int>(countNewlines(in_.substr(start_, pos_ - start_)));
    start_ = pos_;
    startLine_ = line_;
  }
  bool accept(std::string_view valid) {
    char32_t r = next();
    if (r != kEof && r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos) return true;
    backup();
    return false;
  }
  void acceptRun(std::string_view valid) {
    while (accept(valid)) {
    }
  }
  State errorf(std::string message) {
    items_.push_back({ItemType::Error, start_, std::move(message), startLine_});
    return State::Done;
  }

  State lexText() {
    auto x = in_.find(kLeftDelim, pos_);
    if (x != std::string_view::npos) {
      pos_ = x;
      std::size_t trim = 0;
      if (hasLeftTrimMarker(in_, pos_ + kLeftDelim.size())) {
        std::string_view before = in_.substr(start_, pos_ - start_);
        std::size_t keep = before.find_last_not_of(" \t\r\n");
        trim = keep == std::string_view::npos ? before.size() : before.size() - keep - 1;
      }
      pos_ -= trim;
      if (pos_ > start_) {
        line_ += static_cast<int>(countNewlines(in_.substr(start_, pos_ - start_)));
        emit(ItemType::Text);
      }
      pos_ += trim;
      ignore();
      return State::LeftDelim;
    }
    pos_ = in_.size();
    if (pos_ > start_) {
      line_ += static_cast<int>(countNewlines(in_.substr(start_, pos_ - start_)));
      emit(ItemType::Text);
    }
    emit(ItemType::Eof);
    return State::Done;
  }

  /// Whether a right delimiter (possibly after a trim marker) starts here; sets trim.
  bool atRightDelim(bool& trim) const {
    if (hasRightTrimMarker(in_, pos_) && startsWith(in_, pos_ + kTrimMarkerLen, kRightDelim)) {
      trim = true;
      return true;
    }
    trim = false;
    return startsWith(in_, pos_, kRightDelim);
  }

  State lexLeftDelim() {
    pos_ += kLeftDelim.size();
    bool trim = hasLeftTrimMarker(in_, pos_);
    std::size_t afterMarker = trim ? kTrimMarkerLen : 0;
    if (startsWith(in_, pos_ + afterMarker, kLeftComment)) {
      pos_ += afterMarker;
      ignore();
      return State::Comment;
    }
    emit(ItemType::LeftDelim);
    pos_ += afterMarker;
    ignore();
    parenDepth_ = 0;
    return State::InsideAction;
  }

  State lexComment() {
    pos_ += kLeftComment.size();
    auto i = in_.find(kRightComment, pos_);
    if (i == std::string_view::npos) return errorf("unclosed comment");
    pos_ = i + kRightComment.size();
    bool trim = false;
    if (!atRightDelim(trim)) return errorf("comment ends before closing delimiter");
    if (trim) pos_ += kTrimMarkerLen;
    pos_ += kRightDelim.size();
    if (trim) pos_ = skipSpaces(pos_);
    ignore();
    return State::Text;
  }

  std::size_t skipSpaces(std::size_t at) const {
    while (at < in_.size() && isSpace(static_cast<unsigned char>(in_[at]))) ++at;
    return at;
  }

  State lexRightDelim() {
    bool trim = hasRightTrimMarker(in_, pos_);
    if (trim) {
      pos_ += kTrimMarkerLen;
      ignore();
    }
    pos_ += kRightDelim.size();
    emit(ItemType::RightDelim);
    if (trim) {
      pos_ = skipSpaces(pos_);
      ignore();
    }
    return State::Text;
  }

  State lexInsideAction() {
    bool trim = false;
    if (atRightDelim(trim)) {
      if (parenDepth_ == 0) return State::RightDelim;
      return errorf("unclosed left paren");
    }
    char32_t r = next();
    if (r == kEof) return errorf("unclosed action");
    if (isSpace(r)) {
      backup();
      return lexSpace();
    }
    switch (r) {
      case '=':
        emit(ItemType::Assign);
        return State::InsideAction;
      case ':':
        if (next() != '=') return errorf("expected :=");
        emit(ItemType::Declare);
        return State::InsideAction;
      case '|':
        emit(ItemType::Pipe);
        return State::InsideAction;
      case '"':
        return lexQuote();
      case '`':
        return lexRawQuote();
      case '$':
        return lexVariable();
      case '\'':
        return lexChar();
      case '(':
        emit(ItemType::LeftParen);
        ++parenDepth_;
        return State::InsideAction;
      case ')':
        emit(ItemType::RightParen);
        --parenDepth_;
        if (parenDepth_ < 0) return errorf("unexpected right paren " + describeRune(r));
        return State::InsideAction;
      default:
        break;
    }
    if (r == '.') {
      // ".field" unless a digit follows, which makes it a number.
      if (pos_ < in_.size() && (in_[pos_] < '0' || in_[pos_] > '9')) return lexFieldOrVariable(ItemType::Field);
      backup();
      return lexNumber();
    }
    if (r == '+' || r == '-' || (r >= '0' && r <= '9')) {
      backup();
      return lexNumber();
    }
    if (isAlphaNumeric(r)) {
      backup();
      return lexIdentifier();
    }
    if (r < 0x80 && isPrint(r)) {
      emit(ItemType::Char);
      return State::InsideAction;
    }
    return errorf("unrecognized character in action: " + describeRune(r));
  }

  State lexSpace() {
    std::size_t spaces = 0;
    while (isSpace(peek())) {
      next();
      ++spaces;
    }
    // A trim-marked right delimiter starts with a blank: leave that blank to it.
    if (hasRightTrimMarker(in_, pos_ - 1) && startsWith(in_, pos_ - 1 + kTrimMarkerLen, kRightDelim)) {
      backup();
      if (spaces == 1) return State::RightDelim;
    }
    emit(ItemType::Space);
    return State::InsideAction;
  }

  State lexIdentifier() {
    for (;;) {
      char32_t r = next();
      if (isAlphaNumeric(r)) continue;
      backup();
      std::string_view word = in_.substr(start_, pos_ - start_);
      if (!atTerminator()) return errorf("bad character " + describeRune(r));
      ItemType k = keyword(word);
      if (k > ItemType::Keyword)
        emit(k);
      else if (word[0] == '.')
        emit(ItemType::Field);
      else if (word == "true" || word == "false")
        emit(ItemType::Bool);
      else
        emit(ItemType::Identifier);
      return State::InsideAction;
    }
  }

  State lexVariable() {
    if (atTerminator()) {
      emit(ItemType::Variable);
      return State::InsideAction;
    }
    return lexFieldOrVariable(ItemType::Variable);
  }

  State lexFieldOrVariable(ItemType type) {
    if (atTerminator()) {
      emit(type == ItemType::Variable ? ItemType::Variable : ItemType::Dot);
      return State::InsideAction;
    }
    char32_t r;
    for (;;) {
      r = next();
      if (!isAlphaNumeric(r)) {
        backup();
        break;
      }
    }
    if (!atTerminator()) return errorf("bad character " + describeRune(r));
    emit(type);
    return State::InsideAction;
  }

  bool atTerminator() {
    char32_t r = peek();
    if (isSpace(r)) return true;
    switch (r) {
      case kEof:
      case '.':
      case ',':
      case '|':
      case ':':
      case ')':
      case '(':
        return true;
      default:
        return startsWith(in_, pos_, kRightDelim);
    }
  }

  State lexChar() {
    for (;;) {
      char32_t r = next();
      if (r == '\\') {
        char32_t e = next();
        if (e != kEof && e != '\n') continue;
        return errorf("unterminated character constant");
      }
      if (r == kEof || r == '\n') return errorf("unterminated character constant");
      if (r == '\'') break;
    }
    emit(ItemType::CharConstant);
    return State::InsideAction;
  }

  State lexNumber() {
    if (!scanNumber()) return errorf("bad number syntax: " + quote(in_.substr(start_, pos_ - start_)));
    char32_t sign = peek();
    if (sign == '+' || sign == '-') {
      if (!scanNumber() || in_[pos_ - 1] != 'i')
        return errorf("bad number syntax: " + quote(in_.substr(start_, pos_ - start_)));
      emit(ItemType::Complex);
    } else {
      emit(ItemType::Number);
    }
    return State::InsideAction;
  }

  bool scanNumber() {
    accept("+-");
    std::string_view digits = "0123456789_";
    if (accept("0")) {
      if (accept("xX"))
        digits = "0123456789abcdefABCDEF_";
      else if (accept("oO"))
        digits = "01234567_";
      else if (accept("bB"))
        digits = "01_";
    }
    acceptRun(digits);
    if (accept(".")) acceptRun(digits);
    if (digits.size() == 11 && accept("eE")) {
      accept("+-");
      acceptRun("0123456789_");
    }
    if (digits.size() == 23 && accept("pP")) {
      accept("+-");
      acceptRun("0123456789_");
    }
    accept("i");
    if (isAlphaNumeric(peek())) {
      next();
      return false;
    }
    return true;
  }

  State lexQuote() {
    for (;;) {
      char32_t r = next();
      if (r == '\\') {
        char32_t e = next();
        if (e != kEof && e != '\n') continue;
        return errorf("unterminated quoted string");
      }
      if (r == kEof || r == '\n') return errorf("unterminated quoted string");
      if (r == '"') break;
    }
    emit(ItemType::String);
    return State::InsideAction;
  }

  State lexRawQuote() {
    for (;;) {
      char32_t r = next();
      if (r == kEof) return errorf("unterminated raw quoted string");
      if (r == '`') break;
    }
    emit(ItemType::RawString);
    return State::InsideAction;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::size_t start_ = 0;
  bool atEof_ = false;
  int line_ = 1;
  int startLine_ = 1;
  int parenDepth_ = 0;
  std::vector<Item> items_;
};

/// Thrown inside the parser only; parseTree turns it into an error value.
struct ParseFailure {
  std::string text;
};

/// Digits of a Go integer literal without base prefix, with underscores only between digits.
bool digitsOk(std::string_view s, int base) {
  if (s.empty()) return false;
  bool lastUnderscore = true;  // a leading underscore is wrong unless a prefix preceded (handled by caller)
  for (char c : s) {
    if (c == '_') {
      if (lastUnderscore) return false;
      lastUnderscore = true;
      continue;
    }
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 99;
    if (v >= base) return false;
    lastUnderscore = false;
  }
  return !lastUnderscore;
}

std::string withoutUnderscores(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '_') out += c;
  return out;
}

/// strconv.ParseInt(text, 0, 64) and ParseUint: the value, and whether it overflowed.
struct IntParse {
  bool syntaxOk = false;
  bool negative = false;
  std::uint64_t magnitude = 0;
  bool overflow = false;
};

IntParse parseGoInt(std::string_view text) {
  IntParse r;
  std::string_view s = text;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    r.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  bool prefixed = false;
  if (s.size() >= 2 && s[0] == '0') {
    char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s[1])));
    if (p == 'x') base = 16;
    if (p == 'o') base = 8;
    if (p == 'b') base = 2;
    if (base != 10) {
      s.remove_prefix(2);
      prefixed = true;
    } else {
      base = 8;
      s.remove_prefix(1);
      prefixed = true;
      if (s.empty()) return r;
    }
  }
  if (prefixed && !s.empty() && s[0] == '_') s.remove_prefix(1);
  if (!digitsOk(s, base)) return r;
  std::string digits = withoutUnderscores(s);
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), r.magnitude, base);
  if (ptr != digits.data() + digits.size()) return r;
  r.syntaxOk = true;
  r.overflow = ec == std::errc::result_out_of_range;
  return r;
}

std::optional<double> parseGoFloat(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '_') continue;
    bool digitBefore = i > 0 && std::isxdigit(static_cast<unsigned char>(s[i - 1]));
    bool digitAfter = i + 1 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1]));
    if (!digitBefore || !digitAfter) return std::nullopt;
  }
  std::string clean = withoutUnderscores(s);
  double v = 0;
  const char* end = clean.data() + clean.size();
  std::from_chars_result res;
  if (clean.size() > 2 && clean[0] == '0' && (clean[1] == 'x' || clean[1] == 'X')) {
    if (clean.find_first_of("pP") == std::string::npos) return std::nullopt;
    res = std::from_chars(clean.data() + 2, end, v, std::chars_format::hex);
  } else {
    if (clean.empty() || clean.find_first_not_of("0123456789.eE+-") != std::string::npos) return std::nullopt;
    res = std::from_chars(clean.data(), end, v, std::chars_format::general);
  }
  if (res.ptr != end) return std::nullopt;
  if (res.ec == std::errc::result_out_of_range) return std::nullopt;
  return negative ? -v : v;
}

class Parser {
 public:
  Parser(Tree& tree, std::vector<Item> items) : tree_(tree), items_(std::move(items)) {}

  void parse() {
    vars_ = {"$"};
    tree_.root = std::make_unique<ListNode>(peek().pos);
    while (peek().type != ItemType::Eof) {
      if (peek().type == ItemType::LeftDelim) {
        std::size_t mark = index_;
        next();
        const Item& t = nextNonSpace();
        if (t.type == ItemType::Define) errorf("{{define}} is not supported");
        index_ = mark;
      }
      NodePtr n = textOrAction();
      if (n->type == NodeType::End || n->type == NodeType::Else) errorf("unexpected " + n->str());
      tree_.root->nodes.push_back(std::move(n));
    }
  }

 private:
  const Item& next() {
    const Item& it = items_[index_];
    current_ = index_;
    if (index_ + 1 < items_.size()) ++index_;
    else atLast_ = true;
    return it;
  }
  void backup() {
    if (atLast_) {
      atLast_ = false;
      return;
    }
    if (index_ > 0) --index_;
  }
  const Item& peek() const { return items_[index_]; }
  const Item& nextNonSpace() {
    for (;;) {
      const Item& t = next();
      if (t.type != ItemType::Space) return t;
    }
  }
  const Item& peekNonSpace() {
    const Item& t = nextNonSpace();
    backup();
    return t;
  }

  [[noreturn]] void errorAt(const Item& at, const std::string& message) {
    std::size_t lineStart = tree_.text.rfind('\n', at.pos == 0 ? 0 : at.pos - 1);
    std::size_t col = (at.pos == 0 || lineStart == std::string::npos) ? at.pos : at.pos - lineStart - 1;
    throw ParseFailure{"template: " + tree_.name + ":" + std::to_string(at.line) + ":" + std::to_string(col) + ": " +
                       message};
  }
  [[noreturn]] void errorf(const std::string& message) { errorAt(items_[current_], message); }

  static std::string itemText(const Item& t) {
    if (t.type == ItemType::Eof) return "EOF";
    if (t.type == ItemType::Error) return t.val;
    if (t.type > ItemType::Keyword) return "<" + t.val + ">";
    if (runeCount(t.val) > 10) {
      std::size_t end = 0;
      for (int i = 0; i < 10; ++i) end += decodeRune(t.val, end).width;
      return quote(std::string_view(t.val).substr(0, end)) + "...";
    }
    return quote(t.val);
  }

  [[noreturn]] void unexpected(const Item& t, const std::string& context) {
    if (t.type == ItemType::Error) {
      std::string extra;
      if (actionLine_ != 0 && actionLine_ != t.line) {
        extra = " in action started at " + tree_.name + ":" + std::to_string(actionLine_);
        if (t.val.ends_with(" action")) extra = extra.substr(std::string_view(" in action").size());
      }
      errorAt(t, t.val + extra);
    }
    errorAt(t, "unexpected " + itemText(t) + " in " + context);
  }

  const Item& expect(ItemType type, const std::string& context) {
    const Item& t = nextNonSpace();
    if (t.type != type) unexpected(t, context);
    return t;
  }

  /// Guards one level of nesting.
  struct Level {
    explicit Level(Parser& p) : p_(p) {
      if (++p_.depth_ > kMaxNesting)
        p_.errorf("template nested too deeply (more than " + std::to_string(kMaxNesting) + " levels)");
    }
    ~Level() { --p_.depth_; }
    Parser& p_;
  };

  std::pair<std::unique_ptr<ListNode>, NodePtr> itemList() {
    Level level(*this);
    auto list = std::make_unique<ListNode>(peekNonSpace().pos);
    while (peekNonSpace().type != ItemType::Eof) {
      NodePtr n = textOrAction();
      if (n->type == NodeType::End || n->type == NodeType::Else) return {std::move(list), std::move(n)};
      list->nodes.push_back(std::move(n));
    }
    errorf("unexpected EOF");
  }

  NodePtr textOrAction() {
    const Item& t = nextNonSpace();
    switch (t.type) {
      case ItemType::Text:
        return std::make_unique<TextNode>(t.pos, t.val);
      case ItemType::LeftDelim: {
        actionLine_ = t.line;
        NodePtr n = action();
        actionLine_ = 0;
        return n;
      }
      default:
        unexpected(t, "input");
    }
  }

  NodePtr action() {
    const Item& t = nextNonSpace();
    switch (t.type) {
      case ItemType::Block:
      case ItemType::Template:
      case ItemType::Define:
        errorf("{{" + t.val + "}} is not supported");
      case ItemType::Break:
        return loopControl(t, NodeType::Break, "{{break}}");
      case ItemType::Continue:
        return loopControl(t, NodeType::Continue, "{{continue}}");
      case ItemType::Else:
        return elseControl();
      case ItemType::End:
        return std::make_unique<KeywordNode>(NodeType::End, expect(ItemType::RightDelim, "end").pos);
      case ItemType::If:
        return branch(NodeType::If, true, "if");
      case ItemType::Range:
        return branch(NodeType::Range, false, "range");
      case ItemType::With:
        return branch(NodeType::With, false, "with");
      default:
        break;
    }
    backup();
    std::size_t pos = peek().pos;
    // Variables declared here live until the end of the enclosing control structure.
    return std::make_unique<ActionNode>(pos, pipeline("command", ItemType::RightDelim));
  }

  NodePtr loopControl(const Item& keywordItem, NodeType type, const std::string& context) {
    std::size_t pos = keywordItem.pos;
    const Item& t = nextNonSpace();
    if (t.type != ItemType::RightDelim) unexpected(t, context);
    if (rangeDepth_ == 0) errorf(context + " outside {{range}}");
    return std::make_unique<KeywordNode>(type, pos);
  }

  NodePtr elseControl() {
    const Item& p = peekNonSpace();
    if (p.type == ItemType::If) return std::make_unique<KeywordNode>(NodeType::Else, p.pos);
    return std::make_unique<KeywordNode>(NodeType::Else, expect(ItemType::RightDelim, "else").pos);
  }

  NodePtr branch(NodeType type, bool allowElseIf, const std::string& context) {
    Level level(*this);
    std::size_t savedVars = vars_.size();
    auto node = std::make_unique<BranchNode>(type, 0);
    node->pipe = pipeline(context, ItemType::RightDelim);
    node->pos = node->pipe->pos;
    if (type == NodeType::Range) ++rangeDepth_;
    auto [list, nextNode] = itemList();
    if (type == NodeType::Range) --rangeDepth_;
    node->list = std::move(list);
    if (nextNode->type == NodeType::Else) {
      if (allowElseIf && peek().type == ItemType::If) {
        // {{else if x}} reads as {{else}}{{if x}}...{{end}}{{end}} with a single {{end}}.
        next();
        node->elseList = std::make_unique<ListNode>(nextNode->pos);
        node->elseList->nodes.push_back(branch(NodeType::If, true, "if"));
      } else {
        auto [elseList, endNode] = itemList();
        if (endNode->type != NodeType::End) errorf("expected end; found " + endNode->str());
        node->elseList = std::move(elseList);
      }
    }
    vars_.resize(savedVars);
    return node;
  }

  std::unique_ptr<PipeNode> pipeline(const std::string& context, ItemType end) {
    auto pipe = std::make_unique<PipeNode>(peekNonSpace().pos);
    // Declarations: $x := ..., $x = ..., and in range $i, $e := ...
    for (;;) {
      const Item& v = peekNonSpace();
      if (v.type != ItemType::Variable) break;
      std::size_t mark = index_;
      bool markLast = atLast_;
      nextNonSpace();
      const Item& afterVariable = peek();
      const Item& n = peekNonSpace();
      if (n.type == ItemType::Assign || n.type == ItemType::Declare) {
        pipe->isAssign = n.type == ItemType::Assign;
        nextNonSpace();
        pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, std::vector<std::string>{v.val}));
        vars_.push_back(v.val);
        break;
      }
      if (n.type == ItemType::Char && n.val == ",") {
        nextNonSpace();
        pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, std::vector<std::string>{v.val}));
        vars_.push_back(v.val);
        if (context == "range" && pipe->decl.size() < 2) {
          auto t = peekNonSpace().type;
          if (t == ItemType::Variable || t == ItemType::RightDelim || t == ItemType::RightParen) continue;
          errorf("range can only initialize variables");
        }
        errorf("too many declarations in " + context);
      }
      (void)afterVariable;
      index_ = mark;
      atLast_ = markLast;
      break;
    }
    for (;;) {
      const Item& t = nextNonSpace();
      if (t.type == end) {
        checkPipeline(*pipe, context);
        return pipe;
      }
      switch (t.type) {
        case ItemType::Bool:
        case ItemType::CharConstant:
        case ItemType::Complex:
        case ItemType::Dot:
        case ItemType::Field:
        case ItemType::Identifier:
        case ItemType::Number:
        case ItemType::Nil:
        case ItemType::RawString:
        case ItemType::String:
        case ItemType::Variable:
        case ItemType::LeftParen:
          backup();
          pipe->cmds.push_back(command());
          break;
        default:
          unexpected(t, context);
      }
    }
  }

  void checkPipeline(const PipeNode& pipe, const std::string& context) {
    if (pipe.cmds.empty()) errorf("missing value for " + context);
    for (std::size_t i = 1; i < pipe.cmds.size(); ++i) {
      switch (pipe.cmds[i]->args[0]->type) {
        case NodeType::Bool:
        case NodeType::Dot:
        case NodeType::Nil:
        case NodeType::Number:
        case NodeType::String:
          errorf("non executable command in pipeline stage " + std::to_string(i + 1));
        default:
          break;
      }
    }
  }

  std::unique_ptr<CommandNode> command() {
    auto cmd = std::make_unique<CommandNode>(peekNonSpace().pos);
    for (;;) {
      peekNonSpace();
      if (NodePtr operand = this->operand()) cmd->args.push_back(std::move(operand));
      const Item& t = next();
      if (t.type == ItemType::Space) continue;
      if (t.type == ItemType::RightDelim || t.type == ItemType::RightParen) {
        backup();
      } else if (t.type != ItemType::Pipe) {
        unexpected(t, "operand");
      }
      break;
    }
    if (cmd->args.empty()) errorf("empty command");
    return cmd;
  }

  NodePtr operand() {
    NodePtr node = term();
    if (!node) return nullptr;
    if (peek().type == ItemType::Field) {
      std::vector<std::string> fields;
      std::size_t chainPos = peek().pos;
      while (peek().type == ItemType::Field) fields.push_back(next().val.substr(1));
      switch (node->type) {
        case NodeType::Field: {
          auto* f = static_cast<FieldNode*>(node.get());
          f->ident.insert(f->ident.end(), fields.begin(), fields.end());
          f->pos = chainPos;
          return node;
        }
        case NodeType::Variable: {
          auto* v = static_cast<VariableNode*>(node.get());
          v->ident.insert(v->ident.end(), fields.begin(), fields.end());
          v->pos = chainPos;
          return node;
        }
        case NodeType::Bool:
        case NodeType::String:
        case NodeType::Number:
        case NodeType::Nil:
        case NodeType::Dot:
          errorf("unexpected . after term " + quote(node->str()));
        default: {
          auto chain = std::make_unique<ChainNode>(chainPos, std::move(node));
          chain->fields = std::move(fields);
          return chain;
        }
      }
    }
    return node;
  }

  NodePtr term() {
    const Item& t = nextNonSpace();
    switch (t.type) {
      case ItemType::Identifier:
        if (!isFunction(t.val)) errorf("function " + quote(t.val) + " not defined");
        return std::make_unique<IdentifierNode>(t.pos, t.val);
      case ItemType::Dot:
        return std::make_unique<DotNode>(t.pos);
      case ItemType::Nil:
        return std::make_unique<NilNode>(t.pos);
      case ItemType::Variable:
        return useVar(t);
      case ItemType::Field:
        return std::make_unique<FieldNode>(t.pos, splitFields(t.val));
      case ItemType::Bool:
        return std::make_unique<BoolNode>(t.pos, t.val == "true");
      case ItemType::CharConstant:
      case ItemType::Complex:
      case ItemType::Number:
        return number(t);
      case ItemType::LeftParen: {
        Level level(*this);
        return pipeline("parenthesized pipeline", ItemType::RightParen);
      }
      case ItemType::String:
      case ItemType::RawString: {
        auto text = unquote(t.val);
        if (!text) errorf("invalid syntax");
        return std::make_unique<StringNode>(t.pos, t.val, std::move(*text));
      }
      default:
        backup();
        return nullptr;
    }
  }

  static std::vector<std::string> splitFields(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 1;  // past the leading dot
    for (;;) {
      auto dot = text.find('.', start);
      out.emplace_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
      if (dot == std::string_view::npos) return out;
      start = dot + 1;
    }
  }

  NodePtr useVar(const Item& t) {
    std::vector<std::string> ident;
    auto dot = t.val.find('.');
    ident.push_back(t.val.substr(0, dot));
    for (const auto& name : vars_)
      if (name == ident[0]) return std::make_unique<VariableNode>(t.pos, std::move(ident));
    errorf("undefined variable " + quote(ident[0]));
  }

  NodePtr number(const Item& t) {
    auto n = std::make_unique<NumberNode>(t.pos, t.val);
    if (t.type == ItemType::CharConstant) {
      auto r = unquoteChar(t.val);
      if (!r) errorf(r.error());
      n->isInt = n->isFloat = true;
      n->intValue = static_cast<std::int64_t>(*r);
      n->floatValue = static_cast<double>(*r);
      return n;
    }
    if (t.type == ItemType::Complex || (!t.val.empty() && t.val.back() == 'i'))
      errorf("complex numbers are not supported: " + quote(t.val));
    IntParse ip = parseGoInt(t.val);
    bool isUint = false;
    if (ip.syntaxOk && !ip.overflow) {
      if (!ip.negative && ip.magnitude <= static_cast<std::uint64_t>(INT64_MAX)) {
        n->isInt = true;
        n->intValue = static_cast<std::int64_t>(ip.magnitude);
      } else if (ip.negative && ip.magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        n->isInt = true;
        n->intValue = static_cast<std::int64_t>(0 - ip.magnitude);
      } else if (!ip.negative) {
        isUint = true;
      }
    }
    if (n->isInt) {
      n->isFloat = true;
      n->floatValue = static_cast<double>(n->intValue);
    } else if (isUint) {
      n->isFloat = true;
      n->floatValue = static_cast<double>(ip.magnitude);
      n->uintOnly = true;
    } else if (auto f = parseGoFloat(t.val)) {
      if (t.val.find_first_of(".eEpP") == std::string::npos) errorf("integer overflow: " + quote(t.val));
      n->isFloat = true;
      n->floatValue = *f;
      if (*f >= -9.2233720368547758e18 && *f < 9.2233720368547758e18 && static_cast<double>(static_cast<std::int64_t>(*f)) == *f) {
        n->isInt = true;
        n->intValue = static_cast<std::int64_t>(*f);
      }
    }
    if (!n->isInt && !n->isFloat) errorf("illegal number syntax: " + quote(t.val));
    return n;
  }

  Tree& tree_;
  std::vector<Item> items_;
  std::size_t index_ = 0;
  std::size_t current_ = 0;
  bool atLast_ = false;
  std::vector<std::string> vars_;
  int actionLine_ = 0;
  int rangeDepth_ = 0;
  int depth_ = 0;
};

}  // namespace

std::expected<std::shared_ptr<const Tree>, std::string> parseTree(std::string name, std::string_view text) {
  auto tree = std::make_shared<Tree>();
  tree->name = std::move(name);
  tree->text = std::string(text);
  try {
    Parser parser(*tree, Lexer(tree->text).run());
    parser.parse();
  } catch (const ParseFailure& failure) {
    return std::unexpected(failure.text);
  }
  return tree;
}

}  // namespace velka::tmpl::detail
