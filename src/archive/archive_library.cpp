#include "archive/archive_library.h"

#include <archive.h>
#include <archive_entry.h>

#include "base/lazy_library.h"

namespace velka::archive {

namespace {

LazyLibrary& archiveLibrary() {
  static LazyLibrary library("libarchive.so.13");
  return library;
}

}  // namespace

Status loadArchive() { return archiveLibrary().load(); }

}  // namespace velka::archive

// --- Forwarders ---------------------------------------------------------------------------------
// Same names and signatures as in <archive.h> and <archive_entry.h>.

using velka::archive::archiveLibrary;

extern "C" {

struct archive* archive_read_new(void) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_read_new);
  return real();
}

int archive_read_support_format_tar(struct archive* a) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_read_support_format_tar);
  return real(a);
}

int archive_read_open(struct archive* a, void* data, archive_open_callback* open, archive_read_callback* read,
                      archive_close_callback* close) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_read_open);
  return real(a, data, open, read, close);
}

int archive_read_next_header(struct archive* a, struct archive_entry** entry) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_read_next_header);
  return real(a, entry);
}

la_ssize_t archive_read_data(struct archive* a, void* buf, size_t size) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_read_data);
  return real(a, buf, size);
}

int archive_read_free(struct archive* a) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_read_free);
  return real(a);
}

struct archive* archive_write_new(void) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_write_new);
  return real();
}

int archive_write_set_format_pax_restricted(struct archive* a) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_write_set_format_pax_restricted);
  return real(a);
}

int archive_write_set_bytes_in_last_block(struct archive* a, int bytes) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_write_set_bytes_in_last_block);
  return real(a, bytes);
}

int archive_write_open(struct archive* a, void* data, archive_open_callback* open, archive_write_callback* write,
                       archive_close_callback* close) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_write_open);
  return real(a, data, open, write, close);
}

int archive_write_header(struct archive* a, struct archive_entry* entry) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_write_header);
  return real(a, entry);
}

la_ssize_t archive_write_data(struct archive* a, const void* buf, size_t size) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_write_data);
  return real(a, buf, size);
}

int archive_write_close(struct archive* a) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_write_close);
  return real(a);
}

int archive_write_free(struct archive* a) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_write_free);
  return real(a);
}

const char* archive_error_string(struct archive* a) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_error_string);
  return real(a);
}

int archive_errno(struct archive* a) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_errno);
  return real(a);
}

struct archive_entry* archive_entry_new(void) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_entry_new);
  return real();
}

void archive_entry_free(struct archive_entry* e) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_entry_free);
  real(e);
}

void archive_entry_set_pathname(struct archive_entry* e, const char* name) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_entry_set_pathname);
  real(e, name);
}

void archive_entry_set_size(struct archive_entry* e, la_int64_t size) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_entry_set_size);
  real(e, size);
}

void archive_entry_set_filetype(struct archive_entry* e, unsigned int type) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_entry_set_filetype);
  real(e, type);
}

void archive_entry_set_perm(struct archive_entry* e, __LA_MODE_T mode) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_entry_set_perm);
  real(e, mode);
}

void archive_entry_set_mtime(struct archive_entry* e, time_t sec, long nsec) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_entry_set_mtime);
  real(e, sec, nsec);
}

int archive_write_set_format_zip(struct archive* a) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_write_set_format_zip);
  return real(a);
}

int archive_write_set_format_option(struct archive* a, const char* m, const char* o, const char* v) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_write_set_format_option);
  return real(a, m, o, v);
}

int archive_write_set_bytes_per_block(struct archive* a, int bytes) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_write_set_bytes_per_block);
  return real(a, bytes);
}

int archive_write_finish_entry(struct archive* a) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_write_finish_entry);
  return real(a);
}

int archive_read_support_format_zip_seekable(struct archive* a) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_read_support_format_zip_seekable);
  return real(a);
}

int archive_read_open_filename(struct archive* a, const char* filename, size_t block_size) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_read_open_filename);
  return real(a, filename, block_size);
}

int archive_format(struct archive* a) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_format);
  return real(a);
}

const char* archive_entry_pathname(struct archive_entry* e) {
  VELKA_LAZY_FUNCTION(archiveLibrary(), archive_entry_pathname);
  return real(e);
}

}  // extern "C"
