#pragma once
// The engine's multiplexed log stream, taken apart as it arrives: each frame is an 8-byte
// header (stream byte, three zero bytes, 4-byte big-endian length) and that many bytes of
// output. The output of each stream is cut into lines at line feeds; each non-empty line is
// handed on with a header of its stream in front (the LogBytes form). A frame may hold several
// lines and a line may span frames. Works on any byte buffers (no engine needed).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "docker/docker.h"

namespace velka::docker {

class LogDemuxer {
 public:
  /// The longest line kept; a longer one fails the stream.
  static constexpr std::size_t kMaxLine = 64 * 1024;
  /// Receives one line; false stops the stream (the consumer went away).
  using LineSink = std::function<bool(LogBytes line)>;

  explicit LogDemuxer(LineSink sink) : sink_(std::move(sink)) {}

  /// Takes the next bytes of the stream. Fails with "bufio.Scanner: token too long" for a line
  /// over kMaxLine, "stopped" when the sink refused a line; once failed, always fails.
  Status feed(std::string_view bytes);
  /// The end of the stream: hands on the unfinished last line of each stream.
  Status finish();

 private:
  Status emit(unsigned char stream, std::string& pending);
  Status takeOutput(unsigned char stream, std::string_view bytes);

  LineSink sink_;
  std::string header_;            // header bytes gathered so far
  std::size_t frameLeft_ = 0;     // output bytes of the current frame still to come
  unsigned char stream_ = 1;      // stream of the current frame
  std::string pendingOut_, pendingErr_;
  std::optional<Error> failed_;
};

}  // namespace velka::docker
