#pragma once
// The first stages of the web analysis: command arguments (targets, files of targets, CIDR
// ranges, standard input) become one stream of target lines, and each line one or two
// normalised URLs.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/error.h"

namespace velka::io {
class Input;
}

namespace velka::web {

/// Longest line a target source may carry (bytes, without the line ending).
inline constexpr std::size_t kMaxLineBytes = 64 * 1024 - 1;

/// Reads lines of at most kMaxLineBytes from an input ("\n" or "\r\n" endings).
class LineReader {
 public:
  enum class Status { Line, End, TooLong, Failed };
  explicit LineReader(io::Input& in) : in_(in) {}
  /// The next line into `line` (the first without a leading byte-order mark); End at the end of
  /// the input, TooLong when a line exceeds the limit (the reader then stays at TooLong), Failed
  /// when the input could not be read.
  Status next(std::string& line);

 private:
  Status nextLine(std::string& line);
  bool first_ = true;
  io::Input& in_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  bool stuck_ = false;
};

/// A CIDR range: every address from the network address to the broadcast address, in order,
/// made one at a time (never held as a list).
class CidrRange {
 public:
  /// The range of "address/prefix" (IPv4 or IPv6), or nullopt when the text is not one.
  static std::optional<CidrRange> parse(std::string_view text);
  /// Calls `emit` with each address in its standard text form until it returns false.
  void forEach(const std::function<bool(const std::string&)>& emit) const;
  /// The number of addresses (2^63 for any larger range).
  std::uint64_t size() const;

 private:
  std::array<std::uint8_t, 16> first_{};
  std::array<std::uint8_t, 16> last_{};
  int bytes_ = 4;
};

/// The target line with a leading wildcard label ("*.", "http://*.", "https://*.") spelt
/// "star"; other lines unchanged.
std::string substituteWildcard(const std::string& line);

/// Told about each target (or part of a source) that cannot be analysed, so it can be reported
/// with the failures of the run. May be empty.
using DroppedTarget = std::function<void(Error)>;

/// Reads the targets of `args` (none: the standard input; "-": the standard input; an existing
/// regular file: its lines, with its CIDR lines expanded first; a CIDR range: its addresses; any
/// other argument: a plain target, all of them read last) and sends each line, after wildcard
/// substitution, on `out`. Closes `out` at the end, whatever happens. Problems are logged and
/// told to `dropped`, never returned: an unreadable file adds nothing, a line too long ends that
/// file (or, in the standard input or the plain targets, the whole stream). A leading
/// byte-order mark of a file or the standard input is skipped.
void readTargets(const std::vector<std::string>& args, std::shared_ptr<io::Input> stdinput, Channel<std::string>& out,
                 std::stop_token stop, const DroppedTarget& dropped = {});

/// How many URLs the targets of `args` give (as readTargets and expandURLs would make them), for
/// showing progress; nullopt when the standard input is among them (it can be read only once).
/// Files are read for it.
std::optional<std::uint64_t> countURLs(const std::vector<std::string>& args);

/// Turns each target line into URLs: a line beginning with "http://" or "https://" as it is,
/// any other line with "http://" and then with "https://" in front (an IPv6 address in
/// brackets), each normalised. A target that gives no URL is logged and told to `dropped` once
/// (a blank line is only logged).
/// Closes `out` when `in` ends.
void expandURLs(Channel<std::string>& in, Channel<std::string>& out, std::stop_token stop,
                const DroppedTarget& dropped = {});

}  // namespace velka::web
