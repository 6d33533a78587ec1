#pragma once
// Output and input streams of a command. A stream may sit on an operating-system file
// (fd() >= 0: standard streams, opened files) or on memory (tests), which is how the console
// code decides about colours, terminals and echo-less reading.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velka::io {

class Output {
 public:
  virtual ~Output() = default;
  /// Writes all bytes; false when the write failed (callers usually ignore it).
  virtual bool write(std::string_view bytes) = 0;
  /// The file descriptor under the stream, or -1.
  virtual int fd() const { return -1; }
};

class Input {
 public:
  virtual ~Input() = default;
  /// Reads up to `n` bytes into `buf`; 0 at end of input; -1 on error.
  virtual long read(char* buf, std::size_t n) = 0;
  /// Reads one line without its line ending ("\n" or "\r\n"); nullopt at end of input
  /// when nothing was read.
  virtual std::optional<std::string> readLine();
  /// The file descriptor under the stream, or -1.
  virtual int fd() const { return -1; }
};

/// An output on a file descriptor (not closed by the stream).
class FdOutput : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  bool write(std::string_view bytes) override;
  int fd() const override { return fd_; }

 private:
  int fd_;
};

/// An input on a file descriptor (not closed by the stream), buffered.
class FdInput : public Input {
 public:
  explicit FdInput(int fd) : fd_(fd) {}
  long read(char* buf, std::size_t n) override;
  std::optional<std::string> readLine() override;
  int fd() const override { return fd_; }

 private:
  int fd_;
  std::string pending_;  // bytes read past the last line
  bool eof_ = false;
};

/// An output collecting everything in memory (thread-safe).
class StringOutput : public Output {
 public:
  bool write(std::string_view bytes) override;
  std::string str() const;

 private:
  mutable std::mutex mu_;
  std::string data_;
};

/// An input reading from a fixed text.
class StringInput : public Input {
 public:
  explicit StringInput(std::string data) : data_(std::move(data)) {}
  long read(char* buf, std::size_t n) override;

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

/// An output that discards everything.
class NullOutput : public Output {
 public:
  bool write(std::string_view) override { return true; }
};

/// The process's standard streams (shared, never closed).
/// A buffered reader over `input` that yields the same bytes without a leading byte-order mark
/// (EF BB BF).
std::shared_ptr<Input> bomSkipper(std::shared_ptr<Input> input);

std::shared_ptr<Output> stdoutStream();
std::shared_ptr<Output> stderrStream();
std::shared_ptr<Input> stdinStream();

}  // namespace velka::io
