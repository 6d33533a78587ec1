#pragma once
// A file opened for reading as an io::Input, and the texts of system errors in the form the
// program uses everywhere ("open /path: no such file or directory").

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace velka::reader {

/// An input that owns an open file descriptor and closes it when destroyed.
class FileInput : public io::Input {
 public:
  explicit FileInput(int fd) : fd_(fd) {}
  ~FileInput() override;
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  long read(char* buf, std::size_t n) override;
  int fd() const override { return fd_; }

 private:
  int fd_;
};

/// Opens `path` for reading; fails with "open PATH: <reason>".
Result<std::unique_ptr<FileInput>> openFile(const std::string& path);

/// A PathError "OP NAME: <reason>" (fields Op and Path) for the errno value `err`, the reason
/// in lower case as Unix tools print it ("no such file or directory", "is a directory").
Error systemError(std::string_view op, std::string_view name, int err);

}  // namespace velka::reader
