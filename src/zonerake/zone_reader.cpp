#include "zonerake/zone_reader.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/utf8.h"
#include "base/fs.h"

namespace velka::zonerake {

NameRef NameArena::add(std::string_view name) {
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(name.size(), kBlock));
  if (used_ + size > kBlock) {
    blocks_.push_back(std::make_unique<char[]>(kBlock));
    used_ = 0;
  }
  const auto block = static_cast<std::uint32_t>(blocks_.size() - 1);
  std::memcpy(blocks_.back().get() + used_, name.data(), size);
  NameRef ref{(block << kShift) | used_, size};
  used_ += size;
  return ref;
}

namespace {

namespace stdfs = std::filesystem;

// The origin of a file that names none: records are read relative to it and re-rooted under
// the guessed origin once the whole file is read (when it is known whether a SOA names it).
constexpr std::string_view kStandIn = "zonerake-origin.invalid.";
constexpr std::size_t kChunk = 1u << 20;

char lowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerChar(c);
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string absoluteName(std::string_view name) {
  std::string out(name);
  if (out.empty() || out.back() != '.') out.push_back('.');
  return out;
}

// ---- input ----

// Bytes of a zone file, read a piece at a time, or of a text given whole.
class Input {
 public:
  explicit Input(std::string_view text) : p_(text.data()), e_(text.data() + text.size()) {}
  Input(int fd, std::size_t limit) : fd_(fd), limit_(limit), buf_(std::make_unique<char[]>(kChunk)) {}
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() {
    if (fd_ >= 0) ::close(fd_);
  }

  int peek() {
    if (p_ == e_ && !refill()) return -1;
    return static_cast<unsigned char>(*p_);
  }
  void advance() { ++p_; }
  /// The next `n` bytes without consuming them, as far as they are there.
  std::string_view lookahead(std::size_t n) {
    if (p_ == e_) refill();
    return {p_, std::min<std::size_t>(n, static_cast<std::size_t>(e_ - p_))};
  }
  /// Set when reading failed or the file passed the limit.
  std::optional<std::string> failure;

 private:
  bool refill() {
    if (fd_ < 0 || done_) return false;
    if (read_ >= limit_) {
      failure = fmt::format("larger than {} bytes; the rest is not read", limit_);
      done_ = true;
      return false;
    }
    for (;;) {
      const ssize_t n = ::read(fd_, buf_.get(), std::min(kChunk, limit_ - read_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failure = std::strerror(errno);
      if (n <= 0) {
        done_ = true;
        return false;
      }
      read_ += static_cast<std::size_t>(n);
      p_ = buf_.get();
      e_ = p_ + n;
      return true;
    }
  }

  const char* p_ = nullptr;
  const char* e_ = nullptr;
  int fd_ = -1;
  std::size_t limit_ = 0;
  std::size_t read_ = 0;
  bool done_ = false;
  std::unique_ptr<char[]> buf_;
};

// Opens a zone file for reading without ever blocking on it: a FIFO, socket or device is
// refused before anything is read from it.
std::optional<std::string> openZoneFile(const std::string& path, int& fd) {
  fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fs::pathError("open", printablePath(path), errno).text();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int errnum = errno;
    ::close(fd);
    fd = -1;
    return fs::pathError("stat", printablePath(path), errnum).text();
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    fd = -1;
    const char* what = S_ISDIR(st.st_mode)    ? "is a directory"
                       : S_ISFIFO(st.st_mode) ? "is a named pipe, not a regular file"
                       : S_ISSOCK(st.st_mode) ? "is a socket, not a regular file"
                                              : "is a device, not a regular file";
    return fmt::format("read {}: {}", printablePath(path), what);
  }
  return std::nullopt;
}

// ---- lexer ----

struct Token {
  std::string text;
  bool quoted = false;
};

// One logical entry: the tokens of a line, or of the lines a pair of parentheses joins.
struct Entry {
  std::vector<Token> tokens;
  std::size_t count = 0;
  bool initialBlank = false;
  int line = 0;
  std::optional<std::string> problem;

  Token& next() {
    if (count == tokens.size()) tokens.emplace_back();
    Token& t = tokens[count++];
    t.text.clear();
    t.quoted = false;
    return t;
  }
};

class Lexer {
 public:
  explicit Lexer(Input& in) : in_(in) {}

  // False at the end of the input.
  bool next(Entry& e) {
    e.count = 0;
    e.initialBlank = false;
    e.problem.reset();
    int parens = 0;
    bool lineStart = true;
    for (;;) {
      int c = in_.peek();
      if (c == -1) {
        if (parens > 0) e.problem = "unbalanced parentheses at the end of the file";
        return e.count > 0 || e.problem.has_value();
      }
      if (c == ' ' || c == '\t' || c == '\r') {
        if (lineStart && parens == 0 && e.count == 0) e.initialBlank = true;
        lineStart = false;
        in_.advance();
        continue;
      }
      lineStart = false;
      if (c == ';') {
        while ((c = in_.peek()) != -1 && c != '\n') in_.advance();
        continue;
      }
      if (c == '\n') {
        in_.advance();
        ++line_;
        lineStart = true;
        if (parens > 0) continue;
        if (e.count > 0 || e.problem) return true;
        e.initialBlank = false;
        continue;
      }
      if (e.count == 0 && !e.problem) e.line = line_;
      if (c == '(') {
        ++parens;
        in_.advance();
        continue;
      }
      if (c == ')') {
        in_.advance();
        if (parens == 0) {
          if (!e.problem) e.problem = "unbalanced parentheses";
        } else {
          --parens;
        }
        continue;
      }
      if (e.count == 0 && !e.problem) e.line = line_;
      Token& t = e.next();
      if (c == '"') {
        t.quoted = true;
        in_.advance();
        for (;;) {
          c = in_.peek();
          if (c == -1) {
            if (!e.problem) e.problem = "unterminated quoted text";
            break;
          }
          in_.advance();
          if (c == '"') break;
          if (c == '\n') ++line_;
          t.text.push_back(static_cast<char>(c));
          if (c == '\\') {
            c = in_.peek();
            if (c == -1) continue;
            if (c == '\n') ++line_;
            t.text.push_back(static_cast<char>(c));
            in_.advance();
          }
        }
        continue;
      }
      for (;;) {
        c = in_.peek();
        if (c == -1 || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';' || c == '(' || c == ')' ||
            c == '"')
          break;
        t.text.push_back(static_cast<char>(c));
        in_.advance();
        if (c == '\\') {
          c = in_.peek();
          if (c == -1 || c == '\n') continue;
          t.text.push_back(static_cast<char>(c));
          in_.advance();
        }
      }
    }
  }

 private:
  Input& in_;
  int line_ = 1;
};

// ---- tokens ----

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A TTL as BIND reads it: a number, or numbers with units (1w2d3h4m5s).
bool isTTL(std::string_view s) {
  if (s.empty() || !isDigit(s[0])) return false;
  bool digits = false;
  for (char c : s) {
    if (isDigit(c)) {
      digits = true;
      continue;
    }
    const char u = lowerChar(c);
    if (!digits || (u != 'w' && u != 'd' && u != 'h' && u != 'm' && u != 's')) return false;
    digits = false;
  }
  return true;
}

bool isClass(std::string_view s) {
  const std::string u = upper(s);
  if (u == "IN" || u == "CH" || u == "CHAOS" || u == "HS" || u == "HESIOD" || u == "NONE" || u == "ANY" ||
      u == "CS")
    return true;
  return u.size() > 5 && u.starts_with("CLASS") &&
         std::all_of(u.begin() + 5, u.end(), [](char c) { return isDigit(c); });
}

bool isINClass(std::string_view s) {
  const std::string u = upper(s);
  return u == "IN" || u == "CLASS1";
}

bool knownType(const std::string& u) {
  static const char* const kTypes[] = {
      "A",      "NS",     "MD",       "MF",     "CNAME",      "SOA",    "MB",         "MG",    "MR",    "NULL",
      "WKS",    "PTR",    "HINFO",    "MINFO",  "MX",         "TXT",    "RP",         "AFSDB", "X25",   "ISDN",
      "RT",     "NSAP",   "NSAP-PTR", "SIG",    "KEY",        "PX",     "GPOS",       "AAAA",  "LOC",   "NXT",
      "EID",    "NIMLOC", "SRV",      "ATMA",   "NAPTR",      "KX",     "CERT",       "A6",    "DNAME", "SINK",
      "OPT",    "APL",    "DS",       "SSHFP",  "IPSECKEY",   "RRSIG",  "NSEC",       "DNSKEY", "DHCID", "NSEC3",
      "NSEC3PARAM", "TLSA", "SMIMEA", "HIP",    "NINFO",      "RKEY",   "TALINK",     "CDS",   "CDNSKEY", "OPENPGPKEY",
      "CSYNC",  "ZONEMD", "SVCB",     "HTTPS",  "SPF",        "UINFO",  "UID",        "GID",   "UNSPEC", "NID",
      "L32",    "L64",    "LP",       "EUI48",  "EUI64",      "TKEY",   "TSIG",       "URI",   "CAA",   "AVC",
      "DOA",    "AMTRELAY", "RESINFO", "WALLET", "TA",        "DLV",    "KEYDATA",    "RESERVED0"};
  for (const char* t : kTypes)
    if (u == t) return true;
  return u.size() > 4 && u.starts_with("TYPE") && std::all_of(u.begin() + 4, u.end(), [](char c) { return isDigit(c); });
}

// A type by number in the TYPEnnn form ("TYPE1" is A).
std::string canonicalType(std::string u) {
  if (u == "TYPE1") return "A";
  if (u == "TYPE5") return "CNAME";
  if (u == "TYPE6") return "SOA";
  if (u == "TYPE28") return "AAAA";
  return u;
}

// ---- names ----

void appendLabel(std::string& out, std::string_view label) {
  for (char ch : label) {
    const auto b = static_cast<unsigned char>(lowerChar(ch));
    if (b == '.' || b == ';' || b == '\\' || b == '(' || b == ')' || b == '"' || b == '@' || b == '$') {
      out.push_back('\\');
      out.push_back(static_cast<char>(b));
    } else if (b <= 0x20 || b >= 0x7f) {
      out += fmt::format("\\{:03}", b);
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  out.push_back('.');
}

// Length in wire form of an absolute presentation name.
std::size_t wireLength(std::string_view name) {
  if (name == ".") return 1;
  std::size_t n = 1;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\') {
      i += i + 1 < name.size() && isDigit(name[i + 1]) ? 3 : 1;
      ++n;
    } else {
      ++n;  // a byte, or a dot standing for the next label's length
    }
  }
  return n;
}

// ---- reading ----

struct FileState {
  std::string path;
  std::uint32_t file = 0;
  std::string includeBase;
  std::string origin;
  std::string prevOwner;
  /// The zone records must lie in (empty: not known, nothing is dropped).
  std::string zone;
  int depth = 0;
  int messages = 0;
  int leftOut = 0;
  bool sawRecord = false;
  std::string soaOwner;
};

class Reader {
 public:
  explicit Reader(ZoneData& data) : data_(data) {}

  void read(Input& in, FileState& st) {
    // BIND refuses a file that starts with a byte-order mark; one is dropped here, said aloud.
    if (in.lookahead(3) == "\xEF\xBB\xBF") {
      in.advance();
      in.advance();
      in.advance();
      warn(st, 1, "a byte-order mark at the start of the file is skipped (BIND refuses such a file)");
    }
    Lexer lexer(in);
    Entry e;
    while (lexer.next(e)) {
      if (e.problem) error(st, e.line, *e.problem);
      if (e.count > 0) entry(e, st);
    }
    if (in.failure) error(st, 0, fmt::format("read {}: {}", printablePath(st.path), *in.failure));
  }

  void closeFile(FileState& st) {
    if (st.leftOut > 0)
      data_.warnings.push_back(Message{printablePath(st.path), 0,
                                       fmt::format("{} more messages about this file were left out", st.leftOut)});
  }

  void error(FileState& st, int line, std::string text) { message(st, line, std::move(text), data_.errors); }
  void warn(FileState& st, int line, std::string text) { message(st, line, std::move(text), data_.warnings); }

 private:
  void message(FileState& st, int line, std::string text, std::vector<Message>& list) {
    if (st.messages >= kMaxMessagesPerFile) {
      ++st.leftOut;
      return;
    }
    ++st.messages;
    list.push_back(Message{printablePath(st.path), line, std::move(text)});
  }

  void entry(Entry& e, FileState& st) {
    const Token& first = e.tokens[0];
    if (!e.initialBlank && !first.quoted && !first.text.empty() && first.text[0] == '$') {
      directive(e, st);
      return;
    }
    std::size_t i = 0;
    if (e.initialBlank) {
      if (st.prevOwner.empty()) return error(st, e.line, "no current owner name");
    } else {
      if (!parseName(first.text, first.quoted, st.origin, name_, why_)) return error(st, e.line, why_ + ": " + first.text);
      st.prevOwner = name_;
      i = 1;
    }
    record(st.prevOwner, e.tokens, i, e.count, e.line, st);
  }

  void record(const std::string& owner, const std::vector<Token>& t, std::size_t i, std::size_t n, int line,
              FileState& st) {
    std::string cls;
    bool sawTTL = false;
    for (int k = 0; k < 2 && i < n && !t[i].quoted; ++k) {
      if (cls.empty() && isClass(t[i].text)) {
        cls = t[i++].text;
      } else if (!sawTTL && isTTL(t[i].text)) {
        sawTTL = true;
        ++i;
      } else {
        break;
      }
    }
    if (i >= n) return error(st, line, "unexpected end of input: no record type");
    const std::string type = canonicalType(upper(t[i].text));
    if (t[i].quoted || !knownType(type)) return error(st, line, fmt::format("unknown RR type '{}'", t[i].text));
    ++i;
    if (!cls.empty() && !isINClass(cls)) return error(st, line, fmt::format("class '{}' != zone class 'IN'", cls));
    if (!st.sawRecord) {
      st.sawRecord = true;
      if (type == "SOA") {
        st.soaOwner = owner;
        if (st.zone.empty()) st.zone = owner;
      }
    }
    const bool address = type == "A" || type == "AAAA";
    if (!address && type != "CNAME") return;
    if (i >= n) return error(st, line, "unexpected end of input");
    std::string rdata = t[i].text;
    if (!t[i].quoted && rdata == "\\#" && address) {
      // The generic form: \# LENGTH HEX...
      std::string hex;
      for (std::size_t k = i + 2; k < n; ++k) hex += t[k].text;
      const std::size_t want = type == "A" ? 4 : 16;
      if (i + 1 >= n || t[i + 1].text != std::to_string(want) || hex.size() != want * 2 ||
          hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return error(st, line, "bad generic rdata");
      unsigned char bytes[16];
      for (std::size_t k = 0; k < want; ++k) bytes[k] = static_cast<unsigned char>(std::stoi(hex.substr(k * 2, 2), nullptr, 16));
      char text[64];
      ::inet_ntop(want == 4 ? AF_INET : AF_INET6, bytes, text, sizeof text);
      rdata = text;
      i = n - 1;
    }
    if (i + 1 < n) return error(st, line, fmt::format("near '{}': extra input text", t[i + 1].text));
    // Names relative to a guessed origin are the zone's own whatever the guess turns out to be.
    if (!st.zone.empty() && !isInZone(owner, st.zone) && !isInZone(owner, kStandIn))
      return warn(st, line, fmt::format("ignoring out-of-zone data ({})", owner));

    Record r;
    r.file = st.file;
    if (address) {
      unsigned char bytes[16];
      Address a;
      if (type == "A") {
        if (::inet_pton(AF_INET, rdata.c_str(), bytes) != 1)
          return error(st, line, fmt::format("near '{}': bad dotted quad", rdata));
        std::memcpy(a.bytes.data() + 12, bytes, 4);
        a.bytes[10] = a.bytes[11] = 0xff;
        a.v4 = true;
      } else {
        if (::inet_pton(AF_INET6, rdata.c_str(), bytes) != 1)
          return error(st, line, fmt::format("near '{}': bad IPv6 address", rdata));
        std::memcpy(a.bytes.data(), bytes, 16);
      }
      if (!data_.keepOnly.empty() &&
          std::none_of(data_.keepOnly.begin(), data_.keepOnly.end(), [&](const Network& net) { return net.contains(a); }))
        return;
      r.setAddress(a);
    } else {
      if (!parseName(rdata, t[i].quoted, st.origin, target_, why_)) return error(st, line, why_ + ": " + rdata);
      r.setTarget(data_.names.add(target_));
    }
    r.owner = data_.names.add(owner);
    data_.records.push_back(r);
  }

  void directive(Entry& e, FileState& st) {
    const std::string keyword = upper(e.tokens[0].text);
    const auto& t = e.tokens;
    if (keyword == "$ORIGIN") {
      if (e.count < 2) return error(st, e.line, "$ORIGIN without a name");
      if (!parseName(t[1].text, t[1].quoted, st.origin, name_, why_))
        return error(st, e.line, fmt::format("invalid $ORIGIN name: {}", t[1].text));
      st.origin = name_;
      return;
    }
    if (keyword == "$TTL") {
      if (e.count < 2 || !isTTL(t[1].text)) return error(st, e.line, "$TTL without a valid TTL");
      return;
    }
    if (keyword == "$INCLUDE") return include(e, st);
    if (keyword == "$GENERATE") return generate(e, st);
    error(st, e.line, fmt::format("unknown $ directive '{}'", t[0].text));
  }

  void include(Entry& e, FileState& st) {
    const auto& t = e.tokens;
    if (e.count < 2) return error(st, e.line, "$INCLUDE without a file");
    if (st.depth + 1 >= kMaxIncludeDepth)
      return error(st, e.line, fmt::format("$INCLUDE {}: nested too deeply", t[1].text));
    stdfs::path file(t[1].text);
    if (file.is_relative()) {
      const stdfs::path base = st.includeBase.empty() ? stdfs::path(st.path).parent_path() : stdfs::path(st.includeBase);
      file = (base / file).lexically_normal();
    }
    FileState inner;
    inner.origin = st.origin;
    if (e.count >= 3) {
      if (!parseName(t[2].text, t[2].quoted, st.origin, name_, why_))
        return error(st, e.line, fmt::format("invalid $INCLUDE origin: {}", t[2].text));
      inner.origin = name_;
    }
    int fd = -1;
    if (auto why = openZoneFile(file.string(), fd)) return error(st, e.line, "$INCLUDE: " + *why);
    Input in(fd, kMaxZoneFileBytes);
    inner.path = file.string();
    inner.file = static_cast<std::uint32_t>(data_.files.size());
    data_.files.push_back(inner.path);
    inner.includeBase = st.includeBase;
    inner.zone = st.zone;
    inner.depth = st.depth + 1;
    inner.sawRecord = true;
    inner.prevOwner = st.prevOwner;
    read(in, inner);
    closeFile(inner);
    ++data_.filesRead;
  }

  // One $GENERATE text for the iterator value: $ the value, ${offset,width,base} a formatted
  // value, \$ and $$ a dollar sign; other escapes are kept for the name reader.
  bool substitute(std::string_view tmpl, long value, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
      const char c = tmpl[i];
      if (c == '\\' && i + 1 < tmpl.size()) {
        out.push_back(c);
        out.push_back(tmpl[++i]);
        continue;
      }
      if (c != '$') {
        out.push_back(c);
        continue;
      }
      if (i + 1 < tmpl.size() && tmpl[i + 1] == '$') {
        out += "\\$";
        ++i;
        continue;
      }
      long offset = 0;
      int width = 0;
      char base = 'd';
      if (i + 1 < tmpl.size() && tmpl[i + 1] == '{') {
        const std::size_t close = tmpl.find('}', i + 2);
        if (close == std::string_view::npos) return false;
        const std::string spec(tmpl.substr(i + 2, close - i - 2));
        char b = 0;
        char extra = 0;
        const int got = std::sscanf(spec.c_str(), "%ld,%d,%c%c", &offset, &width, &b, &extra);
        if (got < 1 || got > 3 || width < 0 || width > 255) return false;
        if (got == 3) {
          if (std::strchr("doxXnN", b) == nullptr) return false;
          base = b;
        }
        i = close;
      }
      const long v = value + offset;
      if (v < 0) return false;
      if (base == 'n' || base == 'N') {
        const char* digits = base == 'n' ? "0123456789abcdef" : "0123456789ABCDEF";
        unsigned long rest = static_cast<unsigned long>(v);
        int w = width;
        do {
          out.push_back(digits[rest & 0xf]);
          rest >>= 4;
          if (w > 0) --w;
          if (w > 0 || rest != 0) {
            out.push_back('.');
            if (w > 0) --w;
          }
        } while (rest != 0 || w > 0);
      } else {
        const char* f = base == 'o' ? "%0*lo" : base == 'x' ? "%0*lx" : base == 'X' ? "%0*lX" : "%0*ld";
        char buf[300];
        std::snprintf(buf, sizeof buf, f, width, v);
        out += buf;
      }
    }
    return true;
  }

  void generate(Entry& e, FileState& st) {
    const auto& t = e.tokens;
    if (e.count < 5) return error(st, e.line, "$GENERATE: too few fields");
    long start = 0, stop = 0, step = 1;
    char extra = 0;
    const int got = std::sscanf(t[1].text.c_str(), "%ld-%ld/%ld%c", &start, &stop, &step, &extra);
    if (got < 2 || got > 3 || start < 0 || stop < start || step < 1)
      return error(st, e.line, fmt::format("$GENERATE: invalid range '{}'", t[1].text));
    if ((stop - start) / step + 1 > kMaxGenerated)
      return error(st, e.line, fmt::format("$GENERATE: range '{}' makes more than {} records", t[1].text, kMaxGenerated));
    // range lhs [ttl] [class] type rhs
    std::vector<Token> rest(t.begin() + 3, t.begin() + static_cast<long>(e.count));
    Token& rhs = rest.back();
    const std::string rhsTemplate = rhs.text;
    std::string lhs, owner, why;
    for (long v = start; v <= stop; v += step) {
      if (!substitute(t[2].text, v, lhs) || !substitute(rhsTemplate, v, rhs.text))
        return error(st, e.line, "$GENERATE: invalid modifier");
      if (!parseName(lhs, false, st.origin, owner, why)) return error(st, e.line, "$GENERATE: " + why + ": " + lhs);
      const std::size_t before = data_.errors.size() + static_cast<std::size_t>(st.leftOut);
      record(owner, rest, 0, rest.size(), e.line, st);
      // One broken template breaks every record it makes: report it once.
      if (data_.errors.size() + static_cast<std::size_t>(st.leftOut) != before) return;
    }
  }

  ZoneData& data_;
  std::string name_, target_, why_;
};

std::string reRooted(std::string_view name, const std::string& origin) {
  if (name == kStandIn) return origin;
  if (name.size() > kStandIn.size() && name.ends_with(kStandIn) && name[name.size() - kStandIn.size() - 1] == '.')
    return std::string(name.substr(0, name.size() - kStandIn.size())) + (origin == "." ? "" : origin);
  return std::string(name);
}

// The zone name written in the command that converts a binary zone file.
void binaryFormat(const ZoneSource& source, ZoneData& data) {
  const std::string zone = source.origin.empty() ? originFromFileName(source.path) : absoluteName(source.origin);
  const std::string path = printablePath(source.path);
  data.errors.push_back(Message{
      path, 0,
      fmt::format("{} is in one of BIND's binary formats (masterfile-format raw or map), not text; convert it "
                  "with: named-compilezone -f raw -F text -o {}.txt {} {}",
                  path, path, zone, path)});
}

void readZone(Input& in, const ZoneSource& source, ZoneData& data) {
  const std::string_view head = in.lookahead(16);
  // BIND's raw and map files start with a binary header (format and version as 32-bit
  // numbers); no text zone has NUL bytes there.
  if (head.size() >= 8 && head.find('\0') != std::string_view::npos) return binaryFormat(source, data);

  FileState st;
  st.path = source.path;
  st.file = static_cast<std::uint32_t>(data.files.size());
  data.files.push_back(source.path);
  st.includeBase = source.includeBase;
  const bool guessing = source.origin.empty();
  Reader reader(data);
  if (guessing) {
    st.origin = std::string(kStandIn);
  } else {
    std::string why;
    if (!parseName(source.origin, false, ".", st.origin, why)) {
      reader.error(st, 0, fmt::format("invalid zone name: {}", source.origin));
      reader.closeFile(st);
      return;
    }
    st.zone = st.origin;
  }
  const std::size_t first = data.records.size();
  reader.read(in, st);
  reader.closeFile(st);
  ++data.filesRead;
  if (!guessing) return;

  std::string guess = st.soaOwner;
  if (guess.empty() || guess.ends_with(kStandIn)) guess = originFromFileName(source.path);
  bool used = false;
  for (std::size_t i = first; i < data.records.size(); ++i) {
    Record& r = data.records[i];
    if (const std::string_view name = data.names.view(r.owner); name.ends_with(kStandIn)) {
      r.owner = data.names.add(reRooted(name, guess));
      used = true;
    }
    if (!r.alias) continue;
    if (const std::string_view name = data.names.view(r.target()); name.ends_with(kStandIn)) {
      r.setTarget(data.names.add(reRooted(name, guess)));
      used = true;
    }
  }
  if (used)
    data.warnings.push_back(Message{printablePath(source.path), 0,
                                    fmt::format("no $ORIGIN for relative names; they are taken as names under {}", guess)});
}

}  // namespace

bool parseName(std::string_view token, bool quoted, std::string_view origin, std::string& out, std::string& why) {
  out.clear();
  if (!quoted && token == "@") {
    out = origin;
    return true;
  }
  if (token.empty()) {
    why = "empty name";
    return false;
  }
  if (token == ".") {
    out = ".";
    return true;
  }
  std::string label;
  bool absolute = false;
  for (std::size_t i = 0; i < token.size();) {
    const char c = token[i];
    if (c == '\\') {
      if (i + 3 < token.size() + 0 && isDigit(token[i + 1]) && isDigit(token[i + 2]) && isDigit(token[i + 3])) {
        const int v = (token[i + 1] - '0') * 100 + (token[i + 2] - '0') * 10 + (token[i + 3] - '0');
        if (v > 255) {
          why = "bad escape";
          return false;
        }
        label.push_back(static_cast<char>(v));
        i += 4;
      } else if (i + 1 < token.size()) {
        if (isDigit(token[i + 1])) {
          why = "bad escape";
          return false;
        }
        label.push_back(token[i + 1]);
        i += 2;
      } else {
        why = "bad escape";
        return false;
      }
      continue;
    }
    if (c == '.') {
      if (label.empty()) {
        why = "empty label";
        return false;
      }
      if (label.size() > 63) {
        why = "label too long";
        return false;
      }
      appendLabel(out, label);
      label.clear();
      if (i + 1 == token.size()) absolute = true;
      ++i;
      continue;
    }
    label.push_back(c);
    ++i;
  }
  if (!label.empty()) {
    if (label.size() > 63) {
      why = "label too long";
      return false;
    }
    appendLabel(out, label);
  }
  if (!absolute && origin != ".") out += origin;
  if (wireLength(out) > 255) {
    why = "name too long";
    return false;
  }
  return true;
}

bool isInZone(std::string_view name, std::string_view zone) {
  if (zone == ".") return true;
  if (name == zone) return true;
  if (name.size() <= zone.size() || !name.ends_with(zone)) return false;
  const std::size_t dot = name.size() - zone.size() - 1;
  if (name[dot] != '.') return false;
  // The dot must end a label, not be an escaped character of one.
  std::size_t slashes = 0;
  for (std::size_t k = dot; k > 0 && name[k - 1] == '\\'; --k) ++slashes;
  return slashes % 2 == 0;
}

std::string printablePath(std::string_view path) {
  if (utf8::firstInvalid(path) == std::string_view::npos) return std::string(path);
  std::string out;
  for (std::size_t i = 0; i < path.size();) {
    char32_t cp = 0;
    const std::size_t n =
        static_cast<unsigned char>(path[i]) < 0x80 ? 1 : utf8::sequenceLength(path.substr(i), cp);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(path[i]));
      ++i;
    } else {
      out.append(path.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string originFromFileName(std::string_view path) {
  std::string name = stdfs::path(path).filename().string();
  if (name.size() > 3 && lower(name.substr(0, 3)) == "db.") name = name.substr(3);
  for (std::string_view suffix : {".zone", ".db", ".dns", ".hosts"}) {
    if (name.size() > suffix.size() && lower(name).ends_with(suffix)) {
      name.resize(name.size() - suffix.size());
      break;
    }
  }
  std::string out, why;
  if (parseName(name, false, ".", out, why) && out != ".") return out;
  return absoluteName(lower(name));
}

void readZoneText(std::string_view text, const ZoneSource& source, ZoneData& data) {
  Input in(text);
  readZone(in, source, data);
}

void readZoneFile(const ZoneSource& source, ZoneData& data) {
  int fd = -1;
  if (auto why = openZoneFile(source.path, fd)) {
    data.errors.push_back(Message{printablePath(source.path), 0, *why});
    return;
  }
  Input in(fd, kMaxZoneFileBytes);
  readZone(in, source, data);
}

}  // namespace velka::zonerake
