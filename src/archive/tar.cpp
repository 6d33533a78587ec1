#include "archive/tar.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <array>
#include <memory>

#include "archive/archive_library.h"
#include "base/fs.h"
#include "base/io.h"

namespace velka::archive {

namespace {

std::string errorText(struct archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return text != nullptr && *text != '\0' ? std::string(text) : std::string(fallback);
}

la_ssize_t appendTo(struct archive*, void* data, const void* buffer, size_t length) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

struct ReadState {
  io::Input* in;
  std::array<char, 64 * 1024> buffer;
  bool failed = false;
};

la_ssize_t readFrom(struct archive* a, void* data, const void** out) {
  auto* state = static_cast<ReadState*>(data);
  long n = state->in->read(state->buffer.data(), state->buffer.size());
  if (n < 0) {
    state->failed = true;
    (void)a;
    return -1;
  }
  *out = state->buffer.data();
  return n;
}

}  // namespace

Result<std::string> singleFileTar(std::string_view name, std::string_view content, unsigned mode) {
  if (auto loaded = loadArchive(); !loaded) return fail(loaded.error());
  std::unique_ptr<struct archive, int (*)(struct archive*)> a(archive_write_new(), archive_write_free);
  std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> entry(archive_entry_new(), archive_entry_free);
  if (!a || !entry) return fail("tar: out of memory");
  std::string out;
  archive_write_set_format_pax_restricted(a.get());
  // The engine reads the stream to its end; no padding to a 10 KiB record is needed.
  archive_write_set_bytes_in_last_block(a.get(), 1);
  if (archive_write_open(a.get(), &out, nullptr, appendTo, nullptr) != ARCHIVE_OK) {
    return fail("tar: " + errorText(a.get(), "cannot open the archive"));
  }
  archive_entry_set_pathname(entry.get(), std::string(name).c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), static_cast<__LA_MODE_T>(mode));
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
  archive_entry_set_mtime(entry.get(), 0, 0);
  if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) {
    return fail("tar: " + errorText(a.get(), "cannot write the header"));
  }
  if (!content.empty() &&
      archive_write_data(a.get(), content.data(), content.size()) != static_cast<la_ssize_t>(content.size())) {
    return fail("tar: " + errorText(a.get(), "cannot write the content"));
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) return fail("tar: " + errorText(a.get(), "cannot close"));
  return out;
}

Status copyTarContents(io::Input& in, io::Output& sink) {
  if (auto loaded = loadArchive(); !loaded) return fail(loaded.error());
  std::unique_ptr<struct archive, int (*)(struct archive*)> a(archive_read_new(), archive_read_free);
  if (!a) return fail("tar: out of memory");
  archive_read_support_format_tar(a.get());
  auto state = std::make_unique<ReadState>();
  state->in = &in;
  auto readError = [&]() -> Error {
    if (state->failed) return Error("read error");
    return Error("tar: " + errorText(a.get(), "damaged archive"));
  };
  if (archive_read_open(a.get(), state.get(), nullptr, readFrom, nullptr) != ARCHIVE_OK) return fail(readError());
  std::array<char, 64 * 1024> chunk;
  for (;;) {
    struct archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) return {};
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return fail(readError());
    for (;;) {
      la_ssize_t n = archive_read_data(a.get(), chunk.data(), chunk.size());
      if (n == 0) break;
      if (n < 0) return fail(readError());
      if (!sink.write(std::string_view(chunk.data(), static_cast<std::size_t>(n)))) return fail(fs::writeErrorOf(sink));
    }
  }
}

}  // namespace velka::archive
