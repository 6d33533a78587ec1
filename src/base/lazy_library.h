#pragma once
// Shared libraries that only some commands need (the HTTP stack, the PDF renderer) are opened
// when first used rather than by the dynamic loader at start-up: each pulls in dozens of
// further libraries, and loading them is most of what a short command like `version` would
// otherwise spend its time on.
//
// A subsystem defines the functions it calls with the library's own names and signatures
// (checked against the library's header) that forward to the real ones, so its code calls
// the library as usual; the entry points call load() first, to report a missing library as
// an error value instead of failing at the first call.

#include <mutex>
#include <string>

#include "base/error.h"

namespace velka {

class LazyLibrary {
 public:
  /// `soname` as the dynamic loader knows it, e.g. "libcurl.so.4".
  explicit LazyLibrary(const char* soname) : soname_(soname) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  const char* soname() const { return soname_; }

  /// Opens the library once; later calls give the first outcome. The error names the library
  /// and the loader's reason.
  Status load();

  /// The address of `symbol`, opening the library first. When either fails the program ends
  /// the way it would have had the library been missing at start-up: the loader's message on
  /// standard error and exit status 127. Forwarders use this; entry points call load() first.
  void* require(const char* symbol);

 private:
  const char* soname_;
  std::once_flag once_;
  void* handle_ = nullptr;
  std::string error_;
};

/// Resolves `name` in `library` once, as a pointer of the declared function's type.
#define VELKA_LAZY_FUNCTION(library, name) \
  static auto* const real = reinterpret_cast<decltype(&::name)>((library).require(#name))

}  // namespace velka
