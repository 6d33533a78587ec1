#include "docker/log_frames.h"

namespace velka::docker {

Status LogDemuxer::emit(unsigned char stream, std::string& pending) {
  if (!pending.empty() && pending.back() == '\r') pending.pop_back();
  if (!pending.empty()) {
    LogBytes line;
    line.data.reserve(8 + pending.size());
    line.data.push_back(static_cast<char>(stream));
    line.data.append(7, '\0');
    line.data.append(pending);
    pending.clear();
    if (!sink_(std::move(line))) return fail("stopped");
  }
  return {};
}

Status LogDemuxer::takeOutput(unsigned char stream, std::string_view bytes) {
  std::string& pending = stream == 1 ? pendingOut_ : pendingErr_;
  while (!bytes.empty()) {
    auto nl = bytes.find('\n');
    std::string_view piece = bytes.substr(0, nl);
    if (pending.size() + piece.size() > kMaxLine) return fail("bufio.Scanner: token too long");
    pending.append(piece);
    if (nl == std::string_view::npos) break;
    bytes.remove_prefix(nl + 1);
    if (auto ok = emit(stream, pending); !ok) return ok;
  }
  return {};
}

Status LogDemuxer::feed(std::string_view bytes) {
  if (failed_) return fail(*failed_);
  while (!bytes.empty()) {
    if (frameLeft_ == 0) {
      std::size_t want = 8 - header_.size();
      header_.append(bytes.substr(0, want));
      bytes.remove_prefix(std::min(want, bytes.size()));
      if (header_.size() < 8) break;
      auto b = [this](int i) { return static_cast<std::size_t>(static_cast<unsigned char>(header_[i])); };
      stream_ = static_cast<unsigned char>(header_[0]) == 1 ? 1 : 2;
      frameLeft_ = (b(4) << 24) | (b(5) << 16) | (b(6) << 8) | b(7);
      header_.clear();
      continue;
    }
    std::size_t take = std::min(frameLeft_, bytes.size());
    if (auto ok = takeOutput(stream_, bytes.substr(0, take)); !ok) {
      failed_ = ok.error();
      return ok;
    }
    frameLeft_ -= take;
    bytes.remove_prefix(take);
  }
  return {};
}

Status LogDemuxer::finish() {
  if (failed_) return fail(*failed_);
  if (auto ok = emit(1, pendingOut_); !ok) return ok;
  return emit(2, pendingErr_);
}

}  // namespace velka::docker
