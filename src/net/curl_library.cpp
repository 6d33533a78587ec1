#include "net/curl_library.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <string>
#include <type_traits>

#include "base/lazy_library.h"

namespace velka::net {

namespace {

LazyLibrary& curlLibrary() {
  static LazyLibrary library("libcurl.so.4");
  return library;
}

}  // namespace

Status loadCurl() { return curlLibrary().load(); }

Result<const CurlTls*> curlTls() {
  static const Result<CurlTls> tls = []() -> Result<CurlTls> {
    if (auto loaded = loadCurl(); !loaded) return fail(loaded.error());
    // Already mapped as libcurl's dependencies: RTLD_NOLOAD only takes a reference.
    void* ssl = ::dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    void* crypto = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (ssl == nullptr || crypto == nullptr) return fail("libcurl does not run on OpenSSL 3");
    CurlTls t{};
    bool ok = true;
    auto get = [&ok](void* lib, const char* name, auto& out) {
      out = reinterpret_cast<std::remove_reference_t<decltype(out)>>(::dlsym(lib, name));
      ok = ok && out != nullptr;
    };
    get(crypto, "CRYPTO_get_ex_new_index", t.newContextIndex);
    get(ssl, "SSL_CTX_set_ex_data", t.setContextData);
    get(ssl, "SSL_CTX_get_ex_data", t.contextData);
    get(ssl, "SSL_get_SSL_CTX", t.contextOf);
    get(ssl, "SSL_CTX_set_keylog_callback", t.setKeylogCallback);
    if (!ok) return fail("libcurl's OpenSSL lacks the key-log functions");
    return t;
  }();
  if (!tls) return fail(tls.error());
  return &*tls;
}

}  // namespace velka::net

// --- Forwarders ---------------------------------------------------------------------------------
// Same names and signatures as in <curl/curl.h> (the compiler checks them against it). The
// names are parenthesised where the header's type-checking macros would otherwise expand them.

using velka::net::curlLibrary;

extern "C" {

CURLcode curl_global_init(long flags) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_global_init);
  return real(flags);
}

CURL* curl_easy_init(void) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_easy_init);
  return real();
}

void curl_easy_reset(CURL* curl) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_easy_reset);
  real(curl);
}

void curl_easy_cleanup(CURL* curl) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_easy_cleanup);
  real(curl);
}

CURLcode curl_easy_perform(CURL* curl) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_easy_perform);
  return real(curl);
}

// The variadic ones take exactly one further argument, whose type libcurl derives from the
// option's number range (CURLOPTTYPE_*) and which is always a pointer for CURLINFO_*; the
// argument is read with that type and passed on as such. Function-pointer options travel as
// data pointers, which share their representation on every platform libcurl runs on.
CURLcode(curl_easy_setopt)(CURL* curl, CURLoption option, ...) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_easy_setopt);
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = real(curl, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = real(curl, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = real(curl, option, va_arg(args, curl_off_t));
  } else {
    rc = real(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return rc;
}

CURLcode(curl_easy_getinfo)(CURL* curl, CURLINFO info, ...) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_easy_getinfo);
  va_list args;
  va_start(args, info);
  CURLcode rc = real(curl, info, va_arg(args, void*));
  va_end(args);
  return rc;
}

const char* curl_easy_strerror(CURLcode code) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_easy_strerror);
  return real(code);
}

void curl_free(void* p) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_free);
  real(p);
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_slist_append);
  return real(list, text);
}

void curl_slist_free_all(struct curl_slist* list) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_slist_free_all);
  real(list);
}

CURLU* curl_url(void) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_url);
  return real();
}

void curl_url_cleanup(CURLU* handle) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_url_cleanup);
  real(handle);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_url_get);
  return real(handle, what, part, flags);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_url_set);
  return real(handle, what, part, flags);
}

curl_mime* curl_mime_init(CURL* easy) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_mime_init);
  return real(easy);
}

void curl_mime_free(curl_mime* mime) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_mime_free);
  real(mime);
}

curl_mimepart* curl_mime_addpart(curl_mime* mime) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_mime_addpart);
  return real(mime);
}

CURLcode curl_mime_name(curl_mimepart* part, const char* name) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_mime_name);
  return real(part, name);
}

CURLcode curl_mime_filename(curl_mimepart* part, const char* filename) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_mime_filename);
  return real(part, filename);
}

CURLcode curl_mime_type(curl_mimepart* part, const char* mimetype) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_mime_type);
  return real(part, mimetype);
}

CURLcode curl_mime_data(curl_mimepart* part, const char* data, size_t datasize) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_mime_data);
  return real(part, data, datasize);
}

CURLcode curl_mime_filedata(curl_mimepart* part, const char* filename) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_mime_filedata);
  return real(part, filename);
}

CURLM* curl_multi_init(void) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_multi_init);
  return real();
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_multi_cleanup);
  return real(multi);
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_multi_add_handle);
  return real(multi, easy);
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_multi_remove_handle);
  return real(multi, easy);
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_multi_perform);
  return real(multi, running);
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int count, int timeoutMs, int* ready) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_multi_poll);
  return real(multi, extra, count, timeoutMs, ready);
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_multi_wakeup);
  return real(multi);
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  VELKA_LAZY_FUNCTION(curlLibrary(), curl_multi_info_read);
  return real(multi, left);
}

}  // extern "C"
