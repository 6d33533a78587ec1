#pragma once
// A byte buffer that keeps small contents in memory and moves large ones to an unlinked
// temporary file, so answers of any size can be received whole without being held whole.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace velka::api {

/// The most an answer kept aside (in a spool or a temporary file) may hold: far more than any
/// real answer, yet an endless or runaway answer stops long before it fills a disk.
inline constexpr std::size_t kMaxSpooledAnswer = std::size_t{2} << 30;

class Spool : public io::Output {
 public:
  /// Contents beyond `memoryLimit` bytes go to a temporary file in the system's folder; a write
  /// that would take the contents past `capacity` bytes fails (and full() tells why).
  explicit Spool(std::size_t memoryLimit = 1 << 20, std::size_t capacity = kMaxSpooledAnswer);
  ~Spool() override;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  bool write(std::string_view bytes) override;
  /// Bytes written so far.
  std::size_t size() const { return size_; }
  /// Hands the contents to `fn` in pieces, in order; stops early (false) when fn gives false
  /// or the file cannot be read.
  bool forEach(const std::function<bool(std::string_view)>& fn) const;
  /// The contents as one text (for small contents: error bodies, decoded answers).
  std::string str() const;
  /// Whether an earlier write failed.
  bool failed() const { return failed_; }
  /// Whether a write failed because the contents would have exceeded the capacity.
  bool full() const { return full_; }
  /// The contents as an input from their start: the text itself, or the temporary file (a
  /// regular file, which fast readers may read by position). The spool is left empty. Fails
  /// when the file cannot be written out or rewound.
  Result<std::unique_ptr<io::Input>> takeInput();

 private:
  std::size_t limit_;
  std::size_t capacity_;
  bool full_ = false;
  std::size_t size_ = 0;
  std::string memory_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

}  // namespace velka::api
