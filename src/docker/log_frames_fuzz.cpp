// Fuzz target of the engine's multiplexed log stream: the same bytes fed at once and fed in
// pieces (cut where the input's first byte says) give the same lines, every line carries the
// header of its stream and output that holds no line feed, and none is longer than the limit.

#include <string>
#include <string_view>
#include <vector>

#include "docker/log_frames.h"
#include "fuzz_check.h"

using velka::fuzz::require;
using velka::docker::LogBytes;
using velka::docker::LogDemuxer;

namespace {

struct Outcome {
  std::vector<std::string> lines;
  bool ok = true;
  std::string error;
};

Outcome demux(std::string_view stream, std::size_t piece) {
  Outcome out;
  LogDemuxer d([&out](LogBytes line) {
    out.lines.push_back(std::move(line.data));
    return true;
  });
  while (!stream.empty() && out.ok) {
    std::size_t n = std::min(piece, stream.size());
    auto st = d.feed(stream.substr(0, n));
    stream.remove_prefix(n);
    if (!st) {
      out.ok = false;
      out.error = st.error().text();
    }
  }
  if (out.ok) {
    auto st = d.finish();
    if (!st) {
      out.ok = false;
      out.error = st.error().text();
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = data[0] % 16 + 1;
  std::string_view stream = velka::fuzz::text(data + 1, size - 1);

  Outcome whole = demux(stream, stream.size() + 1);
  Outcome cut = demux(stream, piece);
  require(whole.ok == cut.ok, "feeding in pieces changes whether the stream fails", cut.error + whole.error);
  if (whole.ok) require(whole.lines == cut.lines, "feeding in pieces changes the lines");
  for (const auto& line : whole.lines) {
    require(line.size() > 8, "an empty line is handed on");
    require(line[0] == 1 || line[0] == 2, "a line of an unknown stream");
    require(line.compare(1, 7, std::string(7, '\0')) == 0, "a line header with stray bytes");
    require(line.size() - 8 <= LogDemuxer::kMaxLine, "a line over the limit is handed on");
    require(line.find('\n', 8) == std::string::npos, "a line holds a line feed");
  }
  return 0;
}
