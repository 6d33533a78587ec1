#pragma once
// libcurl is opened on first use (see base/lazy_library.h); this file defines the libcurl
// functions the transport calls as forwarders. The OpenSSL functions the transport applies to
// libcurl's TLS contexts must be the ones of the OpenSSL libcurl itself runs on, which need
// not be the copy the rest of the program links, so they are looked up beside libcurl.

#include "base/error.h"

struct ssl_st;
struct ssl_ctx_st;

namespace velka::net {

/// Opens libcurl (once); an error naming the library when it cannot be loaded.
Status loadCurl();

/// OpenSSL functions on the TLS objects libcurl hands to its callbacks.
struct CurlTls {
  using KeylogCallback = void (*)(const ssl_st*, const char*);
  int (*newContextIndex)(int classIndex, long argl, void* argp, void* newFunc, void* dupFunc, void* freeFunc);
  int (*setContextData)(ssl_ctx_st* ctx, int index, void* data);
  void* (*contextData)(const ssl_ctx_st* ctx, int index);
  ssl_ctx_st* (*contextOf)(const ssl_st* ssl);
  void (*setKeylogCallback)(ssl_ctx_st* ctx, KeylogCallback callback);
};

/// The functions above from the OpenSSL libcurl was loaded with; an error when libcurl runs
/// on another TLS library.
Result<const CurlTls*> curlTls();

}  // namespace velka::net
