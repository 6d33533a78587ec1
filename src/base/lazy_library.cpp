#include "base/lazy_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace velka {

Status LazyLibrary::load() {
  std::call_once(once_, [this] {
    // Local binding: the library's symbols stay out of the global scope, so they never
    // interpose on libraries the program already carries (such as its own copy of OpenSSL).
    handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* why = ::dlerror();
      error_ = why != nullptr ? why : std::string(soname_) + ": cannot open shared object file";
    }
  });
  if (handle_ == nullptr) return fail("cannot load " + std::string(soname_) + ": " + error_);
  return {};
}

namespace {

[[noreturn]] void loaderFailure(std::string_view text) {
  std::string line = "velka: error while loading shared libraries: " + std::string(text) + "\n";
  // Best effort: the process ends either way.
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
  std::_Exit(127);
}

}  // namespace

void* LazyLibrary::require(const char* symbol) {
  if (!load()) loaderFailure(error_);
  ::dlerror();
  void* address = ::dlsym(handle_, symbol);
  if (address == nullptr) {
    const char* why = ::dlerror();
    loaderFailure(why != nullptr ? why : std::string(soname_) + ": undefined symbol: " + symbol);
  }
  return address;
}

}  // namespace velka
