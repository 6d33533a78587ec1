#include "archive/zip.h"

#include <archive.h>
#include <archive_entry.h>

#include <ctime>
#include <string>

#include "archive/archive_library.h"
#include "base/fs.h"
#include "base/io.h"

namespace velka::archive {

namespace {

std::string errorText(struct archive* a, std::string_view fallback) {
  const char* text = a != nullptr ? archive_error_string(a) : nullptr;
  return text != nullptr && *text != '\0' ? std::string(text) : std::string(fallback);
}

}  // namespace

// --- Writing -------------------------------------------------------------------------------------

class ZipWriter::EntryOutput : public fs::ExplainedOutput {
 public:
  explicit EntryOutput(ZipWriter& writer) : writer_(writer) {}
  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      la_ssize_t n = archive_write_data(writer_.a_, bytes.data(), bytes.size());
      if (n <= 0) {
        error_ = writer_.failure("cannot write the entry");
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  const Error* writeError() const override { return error_ ? &*error_ : nullptr; }

 private:
  ZipWriter& writer_;
  std::optional<Error> error_;
};

ZipWriter::ZipWriter(io::Output& sink) : sink_(sink) {}

ZipWriter::~ZipWriter() {
  if (a_ != nullptr) archive_write_free(a_);
}

Error ZipWriter::failure(std::string_view fallback) const {
  if (sinkFailed_) return fs::writeErrorOf(sink_);
  return Error("zip: " + errorText(a_, fallback));
}

Result<std::unique_ptr<ZipWriter>> ZipWriter::open(io::Output& sink, int level) {
  if (auto loaded = loadArchive(); !loaded) return fail(loaded.error());
  std::unique_ptr<ZipWriter> w(new ZipWriter(sink));
  w->a_ = archive_write_new();
  if (w->a_ == nullptr) return fail("zip: out of memory");
  if (archive_write_set_format_zip(w->a_) != ARCHIVE_OK ||
      archive_write_set_format_option(w->a_, "zip", "compression", "deflate") != ARCHIVE_OK ||
      archive_write_set_format_option(w->a_, "zip", "compression-level", std::to_string(level).c_str()) !=
          ARCHIVE_OK) {
    return fail(w->failure("cannot set up the format"));
  }
  // Large writes, and no padding after the central directory.
  archive_write_set_bytes_per_block(w->a_, 256 * 1024);
  archive_write_set_bytes_in_last_block(w->a_, 1);
  auto write = [](struct archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
    auto* self = static_cast<ZipWriter*>(data);
    if (!self->sink_.write(std::string_view(static_cast<const char*>(buffer), length))) {
      self->sinkFailed_ = true;
      return -1;
    }
    return static_cast<la_ssize_t>(length);
  };
  if (archive_write_open(w->a_, w.get(), nullptr, write, nullptr) != ARCHIVE_OK)
    return fail(w->failure("cannot open the archive"));
  return w;
}

Status ZipWriter::addEntry(std::string_view name, const std::function<Status(io::Output&)>& fill) {
  if (closed_) return fail("zip: archive closed");
  std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> entry(archive_entry_new(), archive_entry_free);
  if (!entry) return fail("zip: out of memory");
  archive_entry_set_pathname(entry.get(), std::string(name).c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0600);
  archive_entry_set_mtime(entry.get(), std::time(nullptr), 0);
  // No size: the entry is streamed, its sizes follow its data.
  if (archive_write_header(a_, entry.get()) != ARCHIVE_OK) return fail(failure("cannot write the entry header"));
  EntryOutput out(*this);
  if (auto filled = fill(out); !filled) {
    // The archive's own sink refused: its reason (a full disk) is the one that counts.
    if (sinkFailed_) return fail(failure("short write"));
    return filled;
  }
  if (archive_write_finish_entry(a_) != ARCHIVE_OK) return fail(failure("cannot finish the entry"));
  return {};
}

Status ZipWriter::close() {
  if (closed_) return fail("zip: archive closed");
  closed_ = true;
  if (archive_write_close(a_) != ARCHIVE_OK) return fail(failure("cannot write the central directory"));
  return {};
}

// --- Reading -------------------------------------------------------------------------------------

class ZipReader::EntryInput : public io::Input {
 public:
  explicit EntryInput(struct archive* a) : a_(a) {}
  long read(char* buf, std::size_t n) override {
    la_ssize_t got = archive_read_data(a_, buf, n);
    if (got < 0) {
      error_ = Error("zip: " + errorText(a_, "damaged entry"));
      return -1;
    }
    return static_cast<long>(got);
  }
  Error error_;

 private:
  struct archive* a_;
};

ZipReader::ZipReader() = default;

ZipReader::~ZipReader() {
  if (a_ != nullptr) archive_read_free(a_);
}

Result<std::unique_ptr<ZipReader>> ZipReader::open(const std::string& path) {
  if (auto loaded = loadArchive(); !loaded) return fail(loaded.error());
  std::unique_ptr<ZipReader> r(new ZipReader());
  r->a_ = archive_read_new();
  if (r->a_ == nullptr) return fail("zip: out of memory");
  // The central directory is the archive's table of contents: read it, not the local headers.
  archive_read_support_format_zip_seekable(r->a_);
  if (archive_read_open_filename(r->a_, path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    const std::string text = errorText(r->a_, "cannot open the archive");
    // The system's reason says more than libarchive's "Failed to open 'PATH'".
    if (const int err = archive_errno(r->a_); err > 0 && text.starts_with("Failed to open"))
      return fail(fs::pathError("open", path, err));
    if (text.find("Unrecognized archive format") != std::string::npos) return fail("zip: not a valid zip file");
    return fail("zip: " + text);
  }
  r->content_ = std::make_unique<EntryInput>(r->a_);
  return r;
}

Result<std::optional<std::string>> ZipReader::next() {
  struct archive_entry* entry = nullptr;
  int rc = archive_read_next_header(a_, &entry);
  const bool first = first_;
  first_ = false;
  if (rc == ARCHIVE_EOF) {
    // libarchive takes a file it could not read anything from for an empty archive.
    if (first && archive_format(a_) == 0) return fail("zip: not a valid zip file");
    return std::optional<std::string>();
  }
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
    const std::string text = errorText(a_, "damaged archive");
    if (first && text.find("Unrecognized archive format") != std::string::npos) return fail("zip: not a valid zip file");
    return fail("zip: " + text);
  }
  const char* name = archive_entry_pathname(entry);
  return std::optional<std::string>(name != nullptr ? name : "");
}

io::Input& ZipReader::content() { return *content_; }

Error ZipReader::error() const { return content_ ? content_->error_ : Error(); }

}  // namespace velka::archive
