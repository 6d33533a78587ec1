#include "net/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "base/io.h"
#include "base/log.h"
#include "base/fs.h"
#include "message/kinds.h"
#include "net/curl_library.h"
#include "net/request_log.h"

namespace velka::net {

namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

/// An errno text the way Go prints it ("connection refused").
std::string errnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// --- URL pieces --------------------------------------------------------------------------------

struct UrlParts {
  std::string scheme, host, port;
  bool ok = false;
};

UrlParts parseUrl(std::string_view url) {
  UrlParts parts;
  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* v = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &v, 0) == CURLUE_OK) {
      parts.scheme = lower(v);
      curl_free(v);
    }
    if (curl_url_get(u, CURLUPART_HOST, &v, 0) == CURLUE_OK) {
      parts.host = lower(v);
      curl_free(v);
    }
    if (curl_url_get(u, CURLUPART_PORT, &v, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      parts.port = v;
      curl_free(v);
    }
    parts.ok = true;
  }
  curl_url_cleanup(u);
  if (parts.host.size() > 1 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  return parts;
}

/// The URL with any password in it replaced by "***" (as Go shows URLs in errors).
std::string redactUrl(const std::string& url) {
  CURLU* u = curl_url();
  std::string out = url;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* pw = nullptr;
    if (curl_url_get(u, CURLUPART_PASSWORD, &pw, 0) == CURLUE_OK && pw != nullptr) {
      curl_free(pw);
      curl_url_set(u, CURLUPART_PASSWORD, "***", 0);
      char* full = nullptr;
      if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
        out = full;
        curl_free(full);
      }
    }
  }
  curl_url_cleanup(u);
  return out;
}

bool parseIp(const std::string& text, unsigned char out[16], int& family) {
  if (inet_pton(AF_INET, text.c_str(), out) == 1) {
    family = AF_INET;
    return true;
  }
  if (inet_pton(AF_INET6, text.c_str(), out) == 1) {
    family = AF_INET6;
    return true;
  }
  return false;
}

bool isLoopback(const std::string& host) {
  if (host == "localhost") return true;
  unsigned char ip[16];
  int family = 0;
  if (!parseIp(host, ip, family)) return false;
  if (family == AF_INET) return ip[0] == 127;
  static const unsigned char v6loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip, v6loop, 16) == 0;
}

bool inCidr(const std::string& host, const std::string& cidr) {
  auto slash = cidr.find('/');
  unsigned char net[16], ip[16];
  int nf = 0, hf = 0;
  if (!parseIp(cidr.substr(0, slash), net, nf) || !parseIp(host, ip, hf) || nf != hf) return false;
  int bits = std::atoi(cidr.c_str() + slash + 1);
  int maxBits = nf == AF_INET ? 32 : 128;
  if (bits < 0 || bits > maxBits) return false;
  for (int i = 0; i < bits; ++i) {
    int mask = 0x80 >> (i % 8);
    if ((net[i / 8] & mask) != (ip[i / 8] & mask)) return false;
  }
  return true;
}

/// Whether NO_PROXY (Go's rules) exempts host:port from the proxy.
bool noProxyMatches(const std::string& noProxy, const std::string& host, const std::string& port) {
  size_t start = 0;
  while (start <= noProxy.size()) {
    size_t comma = noProxy.find(',', start);
    std::string entry = lower(trim(noProxy.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    start = comma == std::string::npos ? noProxy.size() + 1 : comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.find('/') != std::string::npos) {
      if (inCidr(host, entry)) return true;
      continue;
    }
    unsigned char ip[16];
    int family = 0;
    if (parseIp(entry, ip, family)) {
      if (entry == host) return true;
      continue;
    }
    std::string entryPort;
    if (entry.front() == '[') {
      auto close = entry.find(']');
      if (close == std::string::npos) continue;
      if (close + 1 < entry.size() && entry[close + 1] == ':') entryPort = entry.substr(close + 2);
      entry = entry.substr(1, close - 1);
      if (entry == host && (entryPort.empty() || entryPort == port)) return true;
      continue;
    }
    if (auto colon = entry.rfind(':'); colon != std::string::npos) {
      entryPort = entry.substr(colon + 1);
      entry = entry.substr(0, colon);
    }
    if (!entryPort.empty() && entryPort != port) continue;
    if (entry.starts_with("*.")) entry = entry.substr(1);
    if (entry.front() == '.') {
      // ".example.com" matches the subdomains only.
      if (host.size() > entry.size() && host.ends_with(entry)) return true;
    } else if (host == entry || (host.size() > entry.size() && host.ends_with("." + entry))) {
      return true;
    }
  }
  return false;
}

std::string envFirst(const char* upper, const char* lowerName) {
  if (const char* v = std::getenv(upper); v != nullptr && *v != '\0') return v;
  if (const char* v = std::getenv(lowerName); v != nullptr && *v != '\0') return v;
  return {};
}

// --- TLS key log -------------------------------------------------------------------------------

struct KeyLog {
  std::mutex mu;
  int fd = -1;
  ~KeyLog() {
    if (fd >= 0) ::close(fd);
  }
};

// The TLS objects are libcurl's, so every OpenSSL call on them goes through its OpenSSL.
int keyLogIndex(const CurlTls& tls) {
  static int index = tls.newContextIndex(CRYPTO_EX_INDEX_SSL_CTX, 0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void keyLogLine(const SSL* ssl, const char* line) {
  auto tls = curlTls();
  if (!tls) return;
  const CurlTls& t = **tls;
  auto* log = static_cast<KeyLog*>(t.contextData(t.contextOf(ssl), keyLogIndex(t)));
  if (log == nullptr || line == nullptr) return;
  std::string text = std::string(line) + "\n";
  std::lock_guard lock(log->mu);
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(log->fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

CURLcode sslContextFunction(CURL*, void* sslctx, void* userdata) {
  auto tls = curlTls();
  if (!tls) return CURLE_SSL_ENGINE_INITFAILED;
  const CurlTls& t = **tls;
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  t.setContextData(ctx, keyLogIndex(t), userdata);
  t.setKeylogCallback(ctx, keyLogLine);
  return CURLE_OK;
}

Error transportError(std::string text) { return Error(std::string(kTransportError), std::move(text)); }

/// Checks the client certificate pair the way Go's tls.LoadX509KeyPair does, with its texts.
Status checkKeyPair(const std::string& certFile, const std::string& keyFile) {
  auto readFile = [](const std::string& path) -> Result<BIO*> {
    if (::access(path.c_str(), R_OK) != 0) {
      return fail(transportError("open " + path + ": " + errnoText(errno)));
    }
    BIO* bio = BIO_new_file(path.c_str(), "r");
    if (bio == nullptr) return fail(transportError("open " + path + ": " + errnoText(errno)));
    return bio;
  };
  auto certBio = readFile(certFile);
  if (!certBio) return fail(certBio.error());
  X509* cert = PEM_read_bio_X509(*certBio, nullptr, nullptr, nullptr);
  BIO_free(*certBio);
  if (cert == nullptr) {
    ERR_clear_error();
    return fail(transportError("tls: failed to find any PEM data in certificate input"));
  }
  auto keyBio = readFile(keyFile);
  if (!keyBio) {
    X509_free(cert);
    return fail(keyBio.error());
  }
  EVP_PKEY* key = PEM_read_bio_PrivateKey(*keyBio, nullptr, nullptr, const_cast<char*>(""));
  BIO_free(*keyBio);
  if (key == nullptr) {
    ERR_clear_error();
    X509_free(cert);
    return fail(transportError("tls: failed to find any PEM data in key input"));
  }
  int match = X509_check_private_key(cert, key);
  ERR_clear_error();
  EVP_PKEY_free(key);
  X509_free(cert);
  if (match != 1) return fail(transportError("tls: private key does not match public key"));
  return {};
}

Result<std::shared_ptr<KeyLog>> openKeyLog(const std::string& path) {
  auto logger = log::global();
  logger.debugf("Configuring TLS Key Log data to file {}", path);
  if (auto made = fs::makePath(path); !made) {
    Error e = transportError(made.error().text());
    log::withErr(e).error("Failed preparing path for TLS Key Log file");
    return fail(std::move(e));
  }
  auto keyLog = std::make_shared<KeyLog>();
  keyLog->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_APPEND, 0600);
  if (keyLog->fd < 0) {
    Error e = transportError("open " + path + ": " + errnoText(errno));
    log::withErr(e).error("Failed to configure TLS Key Log file");
    return fail(std::move(e));
  }
  ::fchmod(keyLog->fd, 0600);
  static constexpr std::string_view kHeader = "# SSL/TLS secrets log file, generated by velka\n";
  if (::write(keyLog->fd, kHeader.data(), kHeader.size()) != static_cast<ssize_t>(kHeader.size())) {
    Error e = transportError("write " + path + ": " + errnoText(errno));
    log::withErr(e).error("Failed to configure TLS Key Log file");
    return fail(std::move(e));
  }
  logger.debug("Succesfully configured output file for TLS Key Log data");
  return keyLog;
}

// --- one transfer ------------------------------------------------------------------------------

struct Transfer {
  const SendOptions* options = nullptr;
  http::Response response;
  std::size_t bodyBytes = 0;
  std::optional<std::size_t> bodyLimit;  // chosen at the first body byte
  bool limitReached = false;
  bool sinkFailed = false;
  bool headersDone = false;  // the blank line after a final status line arrived
  bool followRedirects = false;
  long lastStatus = 0;
  // The TLS handshake's own time-out: libcurl's connect time-out covers TCP and TLS together,
  // so the sockets being connected are watched until the connection is ready for the request.
  std::chrono::milliseconds handshakeLimit{0};
  std::vector<curl_socket_t> sockets;
  std::optional<std::chrono::steady_clock::time_point> tcpConnectedAt;
  bool connecting = false;
  bool handshakeTimedOut = false;
};

int onSocket(void* userdata, curl_socket_t fd, curlsocktype purpose) {
  auto* t = static_cast<Transfer*>(userdata);
  if (purpose == CURLSOCKTYPE_IPCXN) {
    if (!t->connecting) t->sockets.clear();
    t->sockets.push_back(fd);
    t->connecting = true;
    t->tcpConnectedAt.reset();
  }
  return CURL_SOCKOPT_OK;
}

// Called once a connection (new or reused) is ready for the request.
int onConnectionReady(void* userdata, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(userdata);
  t->connecting = false;
  t->sockets.clear();
  return CURL_PREREQFUNC_OK;
}

// Called about once a second and on every transfer of data: ends the transfer when it was
// asked to stop, or when the TLS handshake outlasts its limit.
int onProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(userdata);
  if (t->options->stop.stop_requested()) return 1;
  if (!t->connecting || t->handshakeLimit.count() <= 0) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (!t->tcpConnectedAt) {
    for (curl_socket_t fd : t->sockets) {
      sockaddr_storage peer{};
      socklen_t len = sizeof peer;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
        t->tcpConnectedAt = now;
        break;
      }
    }
    return 0;
  }
  if (now - *t->tcpConnectedAt < t->handshakeLimit) return 0;
  t->handshakeTimedOut = true;
  return 1;
}

size_t onHeader(char* data, size_t size, size_t n, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    t->headersDone = false;
    auto sp = line.find(' ');
    t->lastStatus = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (line.empty()) {
    if (t->lastStatus >= 200 && !t->headersDone) {
      t->headersDone = true;
      // A redirect that is followed is not final; its body is never handed to the sink.
      bool followed = t->followRedirects && t->lastStatus >= 300 && t->lastStatus < 400 &&
                      !http::headerValue(t->response.headers, "Location").empty();
      if (t->options->onStatus && !followed) t->options->onStatus(t->lastStatus);
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  size_t total = size * n;
  std::string_view chunk(data, total);
  const auto& opts = *t->options;
  if (!t->bodyLimit) t->bodyLimit = opts.bodyLimitFor ? opts.bodyLimitFor(t->lastStatus) : opts.maxBodyBytes;
  const std::size_t limit = *t->bodyLimit;
  if (limit > 0) {
    size_t room = limit - t->bodyBytes;
    if (chunk.size() > room) chunk = chunk.substr(0, room);
  }
  if (!chunk.empty()) {
    if (opts.sink) {
      if (!opts.sink(chunk)) {
        t->sinkFailed = true;
        return 0;
      }
    } else {
      t->response.body.append(chunk);
    }
    t->bodyBytes += chunk.size();
  }
  // Once the limit is reached the transfer ends at once: the rest may never come.
  if (limit > 0 && t->bodyBytes >= limit) {
    t->limitReached = true;
    return 0;
  }
  return total;
}


size_t onUpload(char* buffer, size_t size, size_t n, void* userdata) {
  auto* in = static_cast<io::Input*>(userdata);
  long got = in->read(buffer, size * n);
  return got < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(got);
}

std::string hostPort(CURL* h, const UrlParts& parts) {
  char* ip = nullptr;
  long port = 0;
  curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip);
  curl_easy_getinfo(h, CURLINFO_PRIMARY_PORT, &port);
  std::string host = (ip != nullptr && *ip != '\0') ? ip : parts.host;
  std::string p = port > 0 ? std::to_string(port) : parts.port;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + p;
}

// Runs the transfer. A request that can be cancelled runs on a multi handle of its own, so that
// the stop wakes its wait at once rather than at libcurl's next progress tick (up to a second
// while a silent server keeps it waiting).
CURLcode perform(CURL* h, const std::stop_token& stop) {
  if (!stop.stop_possible()) return curl_easy_perform(h);
  if (stop.stop_requested()) return CURLE_ABORTED_BY_CALLBACK;
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
  CURLcode rc = CURLE_OK;
  if (curl_multi_add_handle(multi, h) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_FAILED_INIT;
  }
  {
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        CURLMsg* msg = curl_multi_info_read(multi, &left);
        rc = msg != nullptr && msg->msg == CURLMSG_DONE ? msg->data.result : CURLE_OK;
        break;
      }
      if (stop.stop_requested()) {
        rc = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
  curl_multi_remove_handle(multi, h);
  curl_multi_cleanup(multi);
  return rc;
}

}  // namespace

std::string statusLine(long code) {
  static const std::pair<long, const char*> kTexts[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Request Entity Too Large"}, {414, "Request URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& [c, text] : kTexts) {
    if (c == code) return std::to_string(code) + " " + text;
  }
  return std::to_string(code);
}

std::string methodOp(std::string_view method) {
  std::string out = lower(method);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

std::string proxyFor(std::string_view url) {
  UrlParts parts = parseUrl(url);
  if (!parts.ok || parts.host.empty() || isLoopback(parts.host)) return {};
  std::string proxy;
  if (parts.scheme == "https") {
    proxy = envFirst("HTTPS_PROXY", "https_proxy");
  } else if (parts.scheme == "http") {
    // Under CGI the HTTP_PROXY variable comes from the client's Proxy header: never trust it.
    if (std::getenv("REQUEST_METHOD") == nullptr) proxy = envFirst("HTTP_PROXY", "http_proxy");
  }
  if (proxy.empty()) return {};
  if (noProxyMatches(envFirst("NO_PROXY", "no_proxy"), parts.host, parts.port)) return {};
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

BodySink sinkTo(io::Output& out) {
  return [&out](std::string_view chunk) { return out.write(chunk); };
}

struct CurlClient::Impl {
  std::mutex mu;
  std::vector<CURL*> idle;
  std::shared_ptr<KeyLog> keyLog;

  ~Impl() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }
  CURL* acquire() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }
  void release(CURL* h) {
    std::lock_guard lock(mu);
    idle.push_back(h);
  }
};

CurlClient::CurlClient(ClientOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {}

CurlClient::~CurlClient() = default;

Result<std::shared_ptr<CurlClient>> CurlClient::create(ClientOptions options) {
  if (auto loaded = loadCurl(); !loaded) {
    Error e = transportError(loaded.error().text());
    log::withErr(e).error("Failed to set up the HTTP client");
    return fail(std::move(e));
  }
  globalInit();
  auto& tls = options.tls;
  if (!tls.certFile.empty() || !tls.keyFile.empty()) {
    log::global().debugf("Configuring TLS data from cert file {} and key file {}", tls.certFile, tls.keyFile);
    if (auto ok = checkKeyPair(tls.certFile, tls.keyFile); !ok) {
      log::withErr(ok.error()).error("Failed to load custom TLS certificate");
      return fail(ok.error());
    }
    log::global().debug("Succesfully added custom TLS certificates");
  }
  std::shared_ptr<KeyLog> keyLog;
  if (!tls.keyLogFile.empty()) {
    auto opened = openKeyLog(tls.keyLogFile);
    if (!opened) return fail(opened.error());
    keyLog = std::move(*opened);
  }
  std::shared_ptr<CurlClient> client(new CurlClient(std::move(options)));
  client->impl_->keyLog = std::move(keyLog);
  return client;
}

Result<http::Response> CurlClient::send(const http::Request& request, const SendOptions& options) {
  logRequest(request, options.headers);
  const std::string op = methodOp(request.method);
  const std::string method = [&] {
    std::string m = request.method.empty() ? std::string("GET") : request.method;
    for (auto& c : m) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return m;
  }();

  // A file part that cannot be opened fails before anything is sent, as opening it would.
  for (const auto& part : request.form) {
    if (!part.filePath.empty() && ::access(part.filePath.c_str(), R_OK) != 0) {
      Error e(std::string(message::kinds::kPath), "open " + part.filePath + ": " + errnoText(errno));
      e.set(std::string(message::fields::kOp), std::string("open"));
      e.set(std::string(message::fields::kPath), part.filePath);
      return fail(std::move(e));
    }
  }

  CURL* h = impl_->acquire();
  if (h == nullptr) return fail(Error("curl: cannot create a transfer handle"));
  struct Cleanup {
    CurlClient::Impl* impl;
    CURL* h;
    curl_slist* headers = nullptr;
    curl_mime* mime = nullptr;
    ~Cleanup() {
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
      curl_easy_setopt(h, CURLOPT_MIMEPOST, nullptr);
      if (headers != nullptr) curl_slist_free_all(headers);
      if (mime != nullptr) curl_mime_free(mime);
      impl->release(h);
    }
  } cleanup{impl_.get(), h};

  Transfer t;
  t.options = &options;
  t.followRedirects = options_.followRedirects;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (options_.tlsHandshakeTimeout.count() > 0) {
    t.handshakeLimit = options_.tlsHandshakeTimeout;
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, onSocket);
    curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &t);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onConnectionReady);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
  }
  if (t.handshakeLimit.count() > 0 || options.stop.stop_possible()) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  }

  auto timeout = options.timeout.count() > 0 ? options.timeout : options_.timeout;
  if (timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (options_.connectTimeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
  }
  auto stall = options.stallTimeout.count() > 0 ? options.stallTimeout : options_.stallTimeout;
  if (stall.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(1, stall.count() / 1000)));
  }
  if (options_.followRedirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  } else {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  }

  const std::string proxy =
      options_.proxyFromEnvironment && options_.unixSocket.empty() ? proxyFor(request.url) : std::string();
  if (!options_.unixSocket.empty()) curl_easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, options_.unixSocket.c_str());
  // An empty proxy text also stops libcurl from reading the environment itself.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  // NO_PROXY was applied by proxyFor; keep libcurl from applying its own reading of it.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");

  const auto& tls = options_.tls;
  // The TLS settings also apply to an https:// proxy.
  if (tls.insecure) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 0L);
  }
  if (!tls.caFile.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, tls.caFile.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, tls.caFile.c_str());
  }
  if (!tls.certFile.empty()) {
    curl_easy_setopt(h, CURLOPT_SSLCERT, tls.certFile.c_str());
    curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
  }
  if (!tls.keyFile.empty()) {
    curl_easy_setopt(h, CURLOPT_SSLKEY, tls.keyFile.c_str());
    curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
  }
  if (impl_->keyLog) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, sslContextFunction);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, impl_->keyLog.get());
  }

  bool hasUserAgent = false, hasExpect = false;
  http::Headers headers = request.headers;
  http::replaceHeaders(headers, options.headers);
  for (const auto& [name, value] : headers) {
    if (lower(name) == "user-agent") hasUserAgent = true;
    if (lower(name) == "expect") hasExpect = true;
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    cleanup.headers = curl_slist_append(cleanup.headers, line.c_str());
  }
  // Bodies go out at once, without first asking for "100 Continue" (which many servers never
  // answer, costing a second per request).
  if (!hasExpect) cleanup.headers = curl_slist_append(cleanup.headers, "Expect:");
  if (!hasUserAgent && !options_.userAgent.empty()) {
    curl_easy_setopt(h, CURLOPT_USERAGENT, options_.userAgent.c_str());
  }

  if (!request.form.empty()) {
    cleanup.mime = curl_mime_init(h);
    for (const auto& part : request.form) {
      curl_mimepart* p = curl_mime_addpart(cleanup.mime);
      curl_mime_name(p, part.name.c_str());
      if (!part.filePath.empty()) {
        curl_mime_filedata(p, part.filePath.c_str());
      } else {
        curl_mime_data(p, part.data.data(), part.data.size());
      }
      if (!part.fileName.empty()) curl_mime_filename(p, part.fileName.c_str());
      if (!part.contentType.empty()) curl_mime_type(p, part.contentType.c_str());
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, cleanup.mime);
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (options.bodyFrom != nullptr) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, onUpload);
    curl_easy_setopt(h, CURLOPT_READDATA, options.bodyFrom);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.bodySize));
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (request.body.has_value()) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    // Redirects keep the method for 307/308 only, as browsers and Go do.
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  if (cleanup.headers != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, cleanup.headers);

  // A cancelled request ends at once: a name lookup still running in libcurl's resolver thread
  // is left to finish by itself rather than waited for.
#if LIBCURL_VERSION_NUM >= 0x075700
  if (options.stop.stop_possible()) curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
#endif
  CURLcode rc = perform(h, options.stop);

  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  std::string effectiveUrl = effective != nullptr ? effective : request.url;

  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.limitReached)) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
    t.response.effectiveUrl = effectiveUrl;
    return std::move(t.response);
  }

  // No answer: build the error the way Go's client words it.
  std::string url = redactUrl(effectiveUrl);
  UrlParts parts = parseUrl(effectiveUrl);
  Error cause;
  bool isTimeout = false;
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: {
      std::string name = parts.host;
      std::string prefix = "dial tcp: ";
      if (rc == CURLE_COULDNT_RESOLVE_PROXY) {
        name = parseUrl(proxy).host;
        prefix = "proxyconnect tcp: dial tcp: ";
      }
      Error dns(std::string(kDNSError), "lookup " + name + ": no such host");
      dns.set(std::string(message::fields::kErr), std::string("no such host"));
      dns.set(std::string(message::fields::kName), name);
      Error e(std::string(kURLError), op + " \"" + url + "\": " + prefix + dns.text());
      e.set(std::string(message::fields::kOp), op);
      e.set(std::string(message::fields::kURL), url);
      e.withCause(std::move(dns));
      return fail(std::move(e));
    }
    case CURLE_OPERATION_TIMEDOUT: {
      isTimeout = true;
      curl_off_t connectTime = 0;
      curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connectTime);
      double total = 0;
      curl_easy_getinfo(h, CURLINFO_TOTAL_TIME, &total);
      bool connectPhase = connectTime == 0 &&
                          (timeout.count() == 0 || total * 1000.0 < static_cast<double>(timeout.count()) - 50.0);
      if (connectPhase) {
        cause = Error(std::string(kOpError), "dial tcp " + hostPort(h, parts) + ": i/o timeout");
        cause.set("Op", std::string("dial"));
        cause.set("Net", std::string("tcp"));
      } else if (t.headersDone) {
        cause = Error("context deadline exceeded (Client.Timeout or context cancellation while reading body)");
      } else {
        cause = Error("context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
      }
      break;
    }
    case CURLE_TOO_MANY_REDIRECTS: {
      char* next = nullptr;
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
      if (next != nullptr && *next != '\0') url = redactUrl(next);
      cause = Error("stopped after 10 redirects");
      break;
    }
    case CURLE_COULDNT_CONNECT: {
      long osErr = 0;
      curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErr);
      std::string what = osErr != 0 ? errnoText(static_cast<int>(osErr)) : trim(errbuf);
      if (!options_.unixSocket.empty()) {
        cause = Error(std::string(kOpError), "dial unix " + options_.unixSocket + ": connect: " + what);
        cause.set("Net", std::string("unix"));
      } else {
        std::string prefix = proxy.empty() ? "" : "proxyconnect tcp: ";
        // Through a proxy, the connection that failed is the one to the proxy: name it.
        cause = Error(std::string(kOpError), prefix + "dial tcp " + hostPort(h, proxy.empty() ? parts : parseUrl(proxy)) +
                                                 ": connect: " + what);
        cause.set("Net", std::string("tcp"));
      }
      cause.set("Op", std::string("dial"));
      break;
    }
    case CURLE_PEER_FAILED_VERIFICATION: {
      long verify = 0;
      curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verify);
      std::string detail = verify != X509_V_OK ? X509_verify_cert_error_string(verify) : trim(errbuf);
      cause = Error("CertificateVerificationError", "tls: failed to verify certificate: x509: " + detail);
      break;
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      cause = Error(std::string(kOpError), "tls: " + trim(errbuf));
      break;
    case CURLE_GOT_NOTHING:
      cause = Error("EOF");
      break;
    case CURLE_PARTIAL_FILE:
      cause = Error("unexpected EOF");
      break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: {
      long osErr = 0;
      curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErr);
      std::string what = osErr != 0 ? errnoText(static_cast<int>(osErr)) : trim(errbuf);
      std::string opName = rc == CURLE_RECV_ERROR ? "read" : "write";
      cause = Error(std::string(kOpError), opName + " tcp " + hostPort(h, parts) + ": " + what);
      cause.set("Op", opName);
      cause.set("Net", std::string("tcp"));
      break;
    }
    case CURLE_ABORTED_BY_CALLBACK:
      if (t.handshakeTimedOut) {
        isTimeout = true;
        cause = Error("net/http: TLS handshake timeout");
      } else {
        cause = Error("context canceled");
      }
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      cause = Error("unsupported protocol scheme \"" + parts.scheme + "\"");
      break;
    case CURLE_WRITE_ERROR:
      cause = Error(t.sinkFailed ? "cannot write the answer's body" : trim(errbuf));
      break;
    default:
      cause = Error(errbuf[0] != '\0' ? trim(errbuf) : std::string(curl_easy_strerror(rc)));
      break;
  }
  Error e = Error::wrapAs(std::string(kURLError), std::move(cause), op + " \"" + url + "\"");
  e.set(std::string(message::fields::kOp), op);
  e.set(std::string(message::fields::kURL), url);
  if (isTimeout) e.set(std::string(message::fields::kTimeout), true);
  return fail(std::move(e));
}

namespace {

/// Stands in for the default client when none can be made (libcurl missing): every request
/// fails with the reason.
class UnavailableClient : public HttpClient {
 public:
  explicit UnavailableClient(Error why) : why_(std::move(why)) {}
  Result<http::Response> send(const http::Request&, const SendOptions&) override { return fail(why_); }

 private:
  Error why_;
};

}  // namespace

std::shared_ptr<HttpClient> defaultClient() {
  static std::shared_ptr<HttpClient> client = []() -> std::shared_ptr<HttpClient> {
    auto made = CurlClient::create();
    if (!made) return std::make_shared<UnavailableClient>(made.error());
    return *made;
  }();
  return client;
}

}  // namespace velka::net
