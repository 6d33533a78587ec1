#pragma once
// Zip archives streamed entry by entry: written to any output (entries deflated as their
// content arrives, so an entry of any size costs one buffer), and read from a file entry by
// entry in the archive's order (each entry's content read in chunks).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

struct archive;

namespace velka::io {
class Input;
class Output;
}  // namespace velka::io

namespace velka::archive {

class ZipWriter {
 public:
  /// A new archive written to `sink` (which must outlive the writer), entries deflated at
  /// `level` (1 fastest to 9 smallest). Fails when libarchive cannot be loaded.
  static Result<std::unique_ptr<ZipWriter>> open(io::Output& sink, int level);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  /// Adds the regular file `name` (permission 0600, modified now) whose content `fill` writes
  /// to the output it is given. Gives the error of `fill`, or "zip: ..." when the archive
  /// refuses, or "short write" when the sink does.
  Status addEntry(std::string_view name, const std::function<Status(io::Output&)>& fill);
  /// Writes the central directory. Once; no entry may be added after it.
  Status close();

 private:
  class EntryOutput;
  explicit ZipWriter(io::Output& sink);
  Error failure(std::string_view fallback) const;

  struct archive* a_ = nullptr;
  io::Output& sink_;
  bool sinkFailed_ = false;
  bool closed_ = false;
};

class ZipReader {
 public:
  /// Opens the zip archive at `path`. Fails with "open PATH: REASON" when the file cannot be
  /// opened, "zip: not a valid zip file" for a file of another kind (an empty one included), or
  /// libarchive's text ("zip: ...").
  static Result<std::unique_ptr<ZipReader>> open(const std::string& path);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  /// Moves to the next entry; its name, or nullopt after the last. A damaged directory gives
  /// "zip: ...".
  Result<std::optional<std::string>> next();
  /// The content of the current entry, read in chunks (a damaged entry gives a read error;
  /// error() then tells what it was).
  io::Input& content();
  /// The reason of the last failed read of content(), or an empty error.
  Error error() const;

 private:
  class EntryInput;
  ZipReader();

  struct archive* a_ = nullptr;
  std::unique_ptr<EntryInput> content_;
  bool first_ = true;
};

}  // namespace velka::archive
