#include "docker/client.h"

#include <sys/un.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "version/version.h"

namespace velka::docker {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

Error parseHostError(std::string_view host) { return Error("unable to parse docker host `" + std::string(host) + "`"); }

/// Whether an API version text is lower than another ("1.24" < "1.41").
bool versionLess(const std::string& a, const std::string& b) {
  auto va = version::Version::parse(a);
  auto vb = version::Version::parse(b);
  if (!va || !vb) return false;
  return va->lessThan(*vb);
}

std::string statusText(long status) {
  std::string line = net::statusLine(status);
  auto sp = line.find(' ');
  return sp == std::string::npos ? line : line.substr(sp + 1);
}

}  // namespace

Result<EngineConfig> configFromEnvironment() {
  EngineConfig c;
  c.host = env("DOCKER_HOST");
  if (c.host.empty()) c.host = "unix:///var/run/docker.sock";
  auto sep = c.host.find("://");
  if (sep == std::string::npos) return fail(parseHostError(c.host));
  std::string proto = c.host.substr(0, sep);
  std::string addr = c.host.substr(sep + 3);
  if (proto == "unix") {
    if (addr.empty()) return fail(parseHostError(c.host));
    c.unixSocket = addr;
    c.baseUrl = "http://localhost";
  } else if (proto == "tcp" || proto == "http" || proto == "https") {
    // Anything after the address (a path) is not part of the engine's address.
    if (auto slash = addr.find('/'); slash != std::string::npos) addr = addr.substr(0, slash);
    if (addr.empty()) return fail(parseHostError(c.host));
    c.baseUrl = addr;
  } else {
    return fail(Error("protocol not available: " + proto + " (" + c.host + ")"));
  }
  if (std::string certs = env("DOCKER_CERT_PATH"); !certs.empty()) {
    c.tls = true;
    c.tlsVerify = !env("DOCKER_TLS_VERIFY").empty();
    c.caFile = (std::filesystem::path(certs) / "ca.pem").string();
    c.certFile = (std::filesystem::path(certs) / "cert.pem").string();
    c.keyFile = (std::filesystem::path(certs) / "key.pem").string();
  }
  if (c.unixSocket.empty()) {
    bool https = c.tls || proto == "https";
    if (c.baseUrl.find(':') == std::string::npos) c.baseUrl += https ? ":2376" : ":2375";
    c.baseUrl = (https ? "https://" : "http://") + c.baseUrl;
  }
  c.fixedVersion = env("DOCKER_API_VERSION");
  if (!c.fixedVersion.empty() && c.fixedVersion.front() == 'v') c.fixedVersion.erase(0, 1);
  return c;
}

Result<std::shared_ptr<EngineClient>> EngineClient::create(EngineConfig config) {
  net::ClientOptions options;
  options.unixSocket = config.unixSocket;
  options.followRedirects = false;
  options.connectTimeout = std::chrono::seconds(30);
  if (config.tls) {
    options.tls.insecure = !config.tlsVerify;
    options.tls.caFile = config.tlsVerify ? config.caFile : std::string();
    options.tls.certFile = config.certFile;
    options.tls.keyFile = config.keyFile;
  }
  auto http = net::CurlClient::create(std::move(options));
  if (!http) return fail(http.error());
  return std::shared_ptr<EngineClient>(new EngineClient(std::move(config), std::move(*http)));
}

Result<std::string> EngineClient::apiVersion(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (!version_.empty()) return version_;
  if (noEngine_) return fail(*noEngine_);
  if (!config_.fixedVersion.empty()) {
    version_ = config_.fixedVersion;
    return version_;
  }
  Call ping;
  ping.path = "/_ping";
  ping.timeout = std::chrono::seconds(30);
  auto answer = raw(ctx, ping, "");
  if (!answer) {
    // Only an engine that answered (with whatever status) settles the version. A run that
    // was cancelled meanwhile says nothing about the engine.
    if (!answer.error().is(kErrEngineResponse)) {
      if (!ctx.done()) noEngine_ = answer.error();
      return fail(answer.error());
    }
    version_ = std::string(kDefaultAPIVersion);
    return version_;
  }
  std::string server = http::headerValue(answer->headers, "API-Version");
  if (server.empty()) server = "1.24";
  version_ = versionLess(server, std::string(kDefaultAPIVersion)) ? server : std::string(kDefaultAPIVersion);
  return version_;
}

Result<http::Response> EngineClient::send(const Context& ctx, const Call& call) {
  if (ctx.done()) return fail(ctx.err());
  auto v = apiVersion(ctx);
  if (!v) return fail(v.error());
  return raw(ctx, call, *v);
}

Result<http::Response> EngineClient::raw(const Context& ctx, const Call& call, const std::string& version) {
  // A longer path does not fit a socket address: the connection could never be made (and the
  // transfer library would quietly try the host name "localhost" instead).
  if (config_.unixSocket.size() >= sizeof(sockaddr_un::sun_path)) {
    Error failed(std::string(kErrConnectionFailed),
                 "Cannot connect to the Docker daemon at " + config_.host + ": the socket path is too long (" +
                     std::to_string(config_.unixSocket.size()) + " bytes, at most " +
                     std::to_string(sizeof(sockaddr_un::sun_path) - 1) + ")");
    return fail(std::move(failed));
  }
  http::Request request;
  request.method = call.method;
  request.url = config_.baseUrl + (version.empty() ? "" : "/v" + version) + call.path;
  request.body = call.body;
  if (!call.contentType.empty()) request.headers.emplace_back("Content-Type", call.contentType);
  request.headers.emplace_back("User-Agent", "velka-docker-client");

  long status = 0;
  std::string errorBody;
  std::optional<Error> sinkError;
  net::SendOptions options;
  options.stop = ctx.token();
  options.timeout = call.timeout;
  options.stallTimeout = call.stallTimeout;
  options.onStatus = [&status, &call](long s) {
    status = s;
    if (call.onStatus) call.onStatus(s);
  };
  if (call.sink || call.bodyFrom != nullptr) {
    options.sink = [&](std::string_view chunk) -> bool {
      if (status >= 400) {
        // An error document: keep enough of it for the message.
        if (errorBody.size() < 64 * 1024) errorBody.append(chunk.substr(0, 64 * 1024 - errorBody.size()));
        return true;
      }
      if (!call.sink) return true;
      if (auto taken = call.sink(chunk); !taken) {
        sinkError = taken.error();
        return false;
      }
      return true;
    };
  }
  options.bodyFrom = call.bodyFrom;
  if (call.bodyFrom != nullptr && !request.body) request.body = std::string();

  auto answer = http_->send(request, options);
  if (!answer) {
    if (ctx.done()) return fail(ctx.err());
    // The transfer was fine; what it was written to was not.
    if (sinkError) return fail(std::move(*sinkError));
    const Error& e = answer.error();
    const Error* dial = e.find(net::kOpError);
    if (dial != nullptr && dial->str("Op") == "dial") {
      if (dial->text().ends_with("permission denied")) {
        return fail(Error::wrap(e, "Got permission denied while trying to connect to the Docker daemon socket at " +
                                       config_.host));
      }
      Error failed(std::string(kErrConnectionFailed),
                   "Cannot connect to the Docker daemon at " + config_.host + ". Is the docker daemon running?");
      failed.withCause(e);
      return fail(std::move(failed));
    }
    return fail(Error::wrap(e, "error during connect"));
  }
  if (answer->status >= 400) {
    std::string body = call.sink || call.bodyFrom != nullptr ? errorBody : answer->body;
    std::string message;
    if (body.empty()) {
      message = "request returned " + statusText(answer->status) + " for API route and version " + request.url +
                ", check if the server supports the requested API version";
      Error e(std::string(kErrEngineResponse), message);
      e.set("StatusCode", static_cast<std::int64_t>(answer->status));
      return fail(std::move(e));
    }
    auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_object() && doc.contains("message") && doc["message"].is_string()) {
      message = doc["message"].get<std::string>();
    } else {
      message = body;
      while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    }
    Error e(std::string(kErrEngineResponse), "Error response from daemon: " + message);
    e.set("StatusCode", static_cast<std::int64_t>(answer->status));
    return fail(std::move(e));
  }
  return std::move(*answer);
}

}  // namespace velka::docker
