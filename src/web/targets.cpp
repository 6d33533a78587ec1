#include "web/targets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/io.h"
#include "base/log.h"
#include "web/normalize.h"

namespace velka::web {

LineReader::Status LineReader::next(std::string& line) {
  Status status = nextLine(line);
  if (status == Status::Line && first_) {
    // Editors on some systems start a text file with a byte-order mark; it belongs to no target.
    if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
  }
  if (status == Status::Line) first_ = false;
  return status;
}

LineReader::Status LineReader::nextLine(std::string& line) {
  if (stuck_) return Status::TooLong;
  while (true) {
    std::size_t nl = buf_.find('\n', pos_);
    if (nl != std::string::npos) {
      std::size_t end = nl;
      if (end > pos_ && buf_[end - 1] == '\r') --end;
      if (end - pos_ > kMaxLineBytes) {
        stuck_ = true;
        return Status::TooLong;
      }
      line.assign(buf_, pos_, end - pos_);
      pos_ = nl + 1;
      return Status::Line;
    }
    if (buf_.size() - pos_ > kMaxLineBytes) {
      stuck_ = true;
      return Status::TooLong;
    }
    if (eof_) {
      if (pos_ >= buf_.size()) return Status::End;
      std::size_t end = buf_.size();
      if (buf_[end - 1] == '\r') --end;
      line.assign(buf_, pos_, end - pos_);
      pos_ = buf_.size();
      return Status::Line;
    }
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    char chunk[16384];
    long n = in_.read(chunk, sizeof chunk);
    if (n < 0) return Status::Failed;
    if (n == 0) {
      eof_ = true;
    } else {
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }
}

std::optional<CidrRange> CidrRange::parse(std::string_view text) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos || slash + 1 >= text.size() || text.size() - slash > 4) return std::nullopt;
  std::string addr(text.substr(0, slash));
  int prefix = 0;
  for (char c : text.substr(slash + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    prefix = prefix * 10 + (c - '0');
  }
  CidrRange r;
  if (inet_pton(AF_INET, addr.c_str(), r.first_.data()) == 1) {
    r.bytes_ = 4;
  } else if (inet_pton(AF_INET6, addr.c_str(), r.first_.data()) == 1) {
    r.bytes_ = 16;
  } else {
    return std::nullopt;
  }
  if (prefix > r.bytes_ * 8) return std::nullopt;
  for (int i = 0; i < r.bytes_; ++i) {
    int bits = std::min(8, std::max(0, prefix - i * 8));
    auto mask = static_cast<std::uint8_t>(bits == 0 ? 0 : (0xFF << (8 - bits)) & 0xFF);
    r.first_[i] = static_cast<std::uint8_t>(r.first_[i] & mask);
    r.last_[i] = static_cast<std::uint8_t>(r.first_[i] | static_cast<std::uint8_t>(~mask));
  }
  return r;
}

void CidrRange::forEach(const std::function<bool(const std::string&)>& emit) const {
  std::array<std::uint8_t, 16> cur = first_;
  char text[INET6_ADDRSTRLEN];
  while (true) {
    inet_ntop(bytes_ == 4 ? AF_INET : AF_INET6, cur.data(), text, sizeof text);
    if (!emit(text)) return;
    if (std::memcmp(cur.data(), last_.data(), static_cast<std::size_t>(bytes_)) == 0) return;
    for (int i = bytes_ - 1; i >= 0; --i) {
      if (++cur[i] != 0) break;
    }
  }
}

std::string substituteWildcard(const std::string& line) {
  for (std::string_view prefix : {"*.", "http://*.", "https://*."}) {
    if (line.starts_with(prefix)) {
      std::string out = line;
      out.replace(out.find('*'), 1, "star");
      return out;
    }
  }
  return line;
}

namespace {

enum class SourceKind { Stdin, File, Range };

struct Source {
  SourceKind kind;
  std::string text;
};

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

class TargetWriter {
 public:
  TargetWriter(Channel<std::string>& out, std::stop_token stop, const DroppedTarget& dropped)
      : out_(out), stop_(std::move(stop)), dropped_(dropped) {}

  void drop(Error e) {
    if (dropped_) dropped_(std::move(e));
  }

  /// False once the stream must end (stopped, or nobody takes targets any more).
  bool send(const std::string& line) {
    std::string target = substituteWildcard(line);
    if (target != line) {
      log::global().debugf("Detected wildcard domain {}, substituting with {} for analysis", line, target);
    }
    return out_.send(std::move(target), stop_);
  }

  /// Every line of the input; false when the stream must end (including an unreadable or
  /// over-long line, which ends the whole stream).
  bool sendAll(io::Input& in, std::string_view what) {
    LineReader reader(in);
    std::string line;
    while (true) {
      switch (reader.next(line)) {
        case LineReader::Status::Line:
          if (!send(line)) return false;
          break;
        case LineReader::Status::End:
          return true;
        case LineReader::Status::TooLong:
          log::global().withErr(Error("bufio.Scanner: token too long")).error("Failed to parse data");
          drop(Error(fmt::format("{}: a line longer than {} bytes ends the targets there", what, kMaxLineBytes)));
          return false;
        case LineReader::Status::Failed:
          log::global().withErr(Error("read error")).error("Failed to parse data");
          drop(Error(fmt::format("{}: the targets could not be read to the end", what)));
          return false;
      }
    }
  }

  bool sendRange(const CidrRange& range) {
    bool open = true;
    range.forEach([&](const std::string& addr) { return open = send(addr); });
    return open;
  }

 private:
  Channel<std::string>& out_;
  std::stop_token stop_;
  const DroppedTarget& dropped_;
};

// A file of targets: its CIDR lines first (each expanded), then its other lines.
bool sendFile(TargetWriter& writer, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Error e("open " + path + ": " + std::strerror(errno));
    log::global().withErr(e).errorf("Failed to open file {}", path);
    writer.drop(std::move(e));
    return true;
  }
  std::vector<CidrRange> ranges;
  std::vector<std::string> lines;
  {
    io::FdInput in(fd);
    LineReader reader(in);
    std::string line;
    LineReader::Status status;
    while ((status = reader.next(line)) == LineReader::Status::Line) {
      if (auto range = CidrRange::parse(line)) {
        ranges.push_back(*range);
      } else {
        lines.push_back(line);
      }
    }
    if (status == LineReader::Status::TooLong) {
      writer.drop(Error(fmt::format("{}: a line longer than {} bytes ends the targets of the file there", path,
                                    kMaxLineBytes)));
    } else if (status == LineReader::Status::Failed) {
      writer.drop(Error(fmt::format("{}: the file could not be read to the end", path)));
    }
  }
  ::close(fd);
  for (const auto& range : ranges)
    if (!writer.sendRange(range)) return false;
  for (const auto& line : lines)
    if (!writer.send(line)) return false;
  return true;
}

}  // namespace

std::uint64_t CidrRange::size() const {
  // Addresses between first and last, saturating: a short IPv6 prefix has more than any count.
  int hostBits = 0;
  for (int i = 0; i < bytes_; ++i) {
    for (int b = 0; b < 8; ++b)
      if (((first_[i] ^ last_[i]) >> b) & 1) ++hostBits;
  }
  return hostBits >= 63 ? std::uint64_t{1} << 63 : std::uint64_t{1} << hostBits;
}

namespace {

std::uint64_t urlsOfLine(const std::string& raw) {
  std::string line = substituteWildcard(raw);
  if (line.starts_with("http://") || line.starts_with("https://")) return normalizeURL(line) ? 1 : 0;
  std::string host = line;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) host = "[" + host + "]";
  return (normalizeURL("http://" + host) ? 1 : 0) + (normalizeURL("https://" + host) ? 1 : 0);
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::optional<std::uint64_t> countURLs(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  std::uint64_t total = 0;
  for (const auto& arg : args) {
    if (arg == "-") return std::nullopt;
    if (isRegularFile(arg)) {
      int fd = ::open(arg.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      io::FdInput in(fd);
      LineReader reader(in);
      std::string line;
      while (reader.next(line) == LineReader::Status::Line) {
        if (auto range = CidrRange::parse(line)) {
          total = saturatingAdd(total, range->size() > (std::uint64_t{1} << 62) ? range->size() : 2 * range->size());
        } else {
          total = saturatingAdd(total, urlsOfLine(line));
        }
      }
      ::close(fd);
    } else if (auto range = CidrRange::parse(arg)) {
      total = saturatingAdd(total, range->size() > (std::uint64_t{1} << 62) ? range->size() : 2 * range->size());
    } else {
      total = saturatingAdd(total, urlsOfLine(arg));
    }
  }
  return total;
}

void readTargets(const std::vector<std::string>& args, std::shared_ptr<io::Input> stdinput, Channel<std::string>& out,
                 std::stop_token stop, const DroppedTarget& dropped) {
  struct Closer {
    Channel<std::string>& channel;
    ~Closer() { channel.close(); }
  } closer{out};
  TargetWriter writer(out, stop, dropped);
  if (args.empty()) {
    writer.sendAll(*stdinput, "standard input");
    return;
  }
  std::vector<Source> sources;
  std::string plain;
  bool anyPlain = false;
  for (const auto& arg : args) {
    if (arg == "-") {
      sources.push_back({SourceKind::Stdin, arg});
    } else if (isRegularFile(arg)) {
      log::global().debugf("Using file reader for {}", arg);
      sources.push_back({SourceKind::File, arg});
    } else if (CidrRange::parse(arg)) {
      sources.push_back({SourceKind::Range, arg});
    } else {
      if (anyPlain) plain += '\n';
      plain += arg;
      anyPlain = true;
    }
  }
  for (const auto& source : sources) {
    bool more = true;
    switch (source.kind) {
      case SourceKind::Stdin:
        more = writer.sendAll(*stdinput, "standard input");
        break;
      case SourceKind::File:
        more = sendFile(writer, source.text);
        break;
      case SourceKind::Range:
        more = writer.sendRange(*CidrRange::parse(source.text));
        break;
    }
    if (!more) return;
  }
  if (anyPlain) {
    io::StringInput in(std::move(plain));
    writer.sendAll(in, "targets");
  }
}

void expandURLs(Channel<std::string>& in, Channel<std::string>& out, std::stop_token stop,
                const DroppedTarget& dropped) {
  struct Closer {
    Channel<std::string>& channel;
    ~Closer() { channel.close(); }
  } closer{out};
  // The normalisation failure of `text`, logged; nullopt when it was sent on.
  auto emit = [&](const std::string& text, bool& open) -> std::optional<Error> {
    auto url = normalizeURL(text);
    if (!url) {
      log::global().withErr(url.error()).errorf("Failed to normalize {}", text);
      return url.error();
    }
    open = out.send(std::move(*url), stop);
    return std::nullopt;
  };
  auto report = [&](const std::string& target, const Error& why) {
    // A blank line (often the last of a file) holds no target: it is only logged.
    if (target.find_first_not_of(" \t\r") == std::string::npos) return;
    if (dropped) dropped(Error::wrap(why, fmt::format("{}: not a file, a range or a URL that can be analysed", target)));
  };
  while (auto line = in.recv(stop)) {
    bool open = true;
    if (line->starts_with("http://") || line->starts_with("https://")) {
      if (auto failed = emit(*line, open)) report(*line, *failed);
    } else {
      // An IPv6 address (a line of a range, or a plain target) is a host only in brackets.
      std::string host = *line;
      in6_addr v6{};
      if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) host = "[" + host + "]";
      auto plain = emit("http://" + host, open);
      if (!open) return;
      auto secure = emit("https://" + host, open);
      // One failure per target when both forms fail alike.
      if (plain) {
        report(*line, *plain);
      } else if (secure) {
        report(*line, *secure);
      }
    }
    if (!open) return;
  }
}

}  // namespace velka::web
