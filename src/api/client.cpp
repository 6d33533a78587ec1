#include "api/client.h"

#include <nlohmann/json.hpp>

#include "api/json_text.h"
#include "base/format.h"
#include "base/io.h"
#include "base/json.h"

namespace velka::api {
namespace {

using ojson = nlohmann::ordered_json;

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Removes "." and ".." segments (RFC 3986 section 5.2.4).
std::string removeDotSegments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  bool trailing = false;
  while (i <= path.size()) {
    auto j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string seg(path.substr(i, j - i));
    trailing = false;
    if (seg == "..") {
      if (out.size() > 1) out.pop_back();
      trailing = true;
    } else if (seg == ".") {
      trailing = true;
    } else if (i != 0 || !seg.empty()) {
      out.push_back(seg);
    } else {
      out.push_back("");
    }
    i = j + 1;
  }
  std::string r;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k) r += '/';
    r += out[k];
  }
  if (trailing && (r.empty() || r.back() != '/')) r += '/';
  return r;
}

std::string formEncode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out.push_back(static_cast<char>(c));
    else if (c == ' ') out.push_back('+');
    else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace

Error errorResponse(const http::Request& request, const http::Response& response) {
  ojson errors;  // null
  // A body too deeply nested to show counts as one that does not decode.
  if (!response.body.empty() && json::checkDepth(response.body)) {
    auto doc = ojson::parse(response.body, nullptr, false);
    if (doc.is_object() && doc.contains("errors")) errors = doc["errors"];
  }
  std::string url = response.effectiveUrl.empty() ? request.url : response.effectiveUrl;
  std::string text = request.method + " " + url + ": " + std::to_string(response.status) + " " +
                     fmtx::textForm(errors, true);
  Error e(std::string(kErrorResponse), text);
  e.set("StatusCode", static_cast<std::int64_t>(response.status));
  e.set("Method", request.method);
  e.set("URL", url);
  e.set("Errors", errors.dump());
  return e;
}

Error noSuchAPIDomainError(std::string_view domain) {
  Error e(std::string(kNoSuchAPIDomainError), "no such API domain " + fmtx::quoted(domain));
  e.set("Domain", std::string(domain));
  return e;
}

Error analysisNotEnabledError(std::string_view apiHost) {
  Error e(std::string(kAnalysisNotEnabledError),
          "database analysis feature is not enabled for workspace: " + std::string(apiHost));
  e.set("APIHost", std::string(apiHost));
  return e;
}

Error unmarshalTypeError(std::string_view field, std::string_view value, std::string_view type) {
  Error e(std::string(kUnmarshalTypeError), "json: cannot unmarshal " + std::string(value) + " into field " +
                                                std::string(field) + " of type " + std::string(type));
  e.set("Field", std::string(field));
  e.set("Value", std::string(value));
  e.set("Type", std::string(type));
  return e;
}

Result<UrlParts> parseUrl(std::string_view url) {
  UrlParts p;
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return fail("parse \"" + std::string(url) + "\": missing protocol scheme");
  p.scheme = std::string(url.substr(0, colon));
  for (char c : p.scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return fail("parse \"" + std::string(url) + "\": first path segment in URL cannot contain colon");
  std::string_view rest = url.substr(colon + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("parse \"" + std::string(url) + "\": missing ']' in host");
    p.host = std::string(authority.substr(0, close + 1));
    if (close + 1 < authority.size() && authority[close + 1] == ':') p.port = std::string(authority.substr(close + 2));
  } else {
    auto pc = authority.rfind(':');
    p.host = std::string(authority.substr(0, pc));
    if (pc != std::string_view::npos) p.port = std::string(authority.substr(pc + 1));
  }
  for (char c : p.port)
    if (!std::isdigit(static_cast<unsigned char>(c)))
      return fail("parse \"" + std::string(url) + "\": invalid port \":" + p.port + "\" after host");
  for (char c : p.host)
    if (c == ' ' || static_cast<unsigned char>(c) < 0x20)
      return fail("parse \"" + std::string(url) + "\": invalid character \" \" in host name");
  auto hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  auto q = rest.find('?');
  p.path = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) p.query = std::string(rest.substr(q + 1));
  return p;
}

Result<std::string> resolveUrl(std::string_view base, std::string_view ref) {
  auto b = parseUrl(base);
  if (!b) return fail(b.error());
  // A reference with a scheme replaces the base.
  auto colon = ref.find(':');
  auto slash = ref.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash) && ref.find("://") == colon) {
    auto r = parseUrl(ref);
    if (!r) return fail(r.error());
    return std::string(ref);
  }
  std::string authority = b->scheme + "://" + std::string(base.substr(b->scheme.size() + 3).substr(
                                                   0, base.substr(b->scheme.size() + 3).find_first_of("/?#")));
  if (startsWith(ref, "//")) return b->scheme + ":" + std::string(ref);
  std::string_view refPath = ref, refQuery;
  bool hasQuery = false;
  if (auto h = refPath.find('#'); h != std::string_view::npos) refPath = refPath.substr(0, h);
  if (auto q = refPath.find('?'); q != std::string_view::npos) {
    refQuery = refPath.substr(q + 1);
    refPath = refPath.substr(0, q);
    hasQuery = true;
  }
  std::string path;
  std::string query;
  if (refPath.empty()) {
    path = b->path;
    query = hasQuery ? std::string(refQuery) : b->query;
  } else {
    if (refPath.front() == '/') {
      path = removeDotSegments(refPath);
    } else {
      std::string merged = b->path.empty() ? "/" : b->path.substr(0, b->path.rfind('/') + 1);
      path = removeDotSegments(merged + std::string(refPath));
    }
    query = std::string(refQuery);
  }
  std::string out = authority + path;
  if (hasQuery || (refPath.empty() && !query.empty())) out += "?" + query;
  return out;
}

std::string endpoint(std::string_view workspace) {
  std::string url(workspace);
  if (!startsWith(url, "http://") && !startsWith(url, "https://")) url = "https://" + url;
  auto parts = parseUrl(url);
  std::string out;
  if (!parts) {
    // The failure surfaces when the client is made from this text.
    out = "//" + std::string(workspace) + "/api/v1/";
    return out;
  }
  std::string schemeAndHost = url.substr(0, parts->scheme.size() + 3) +
                              url.substr(parts->scheme.size() + 3).substr(0, url.substr(parts->scheme.size() + 3).find_first_of("/?#"));
  std::string path = parts->path;
  if (path.empty() || path == "/") path = "/api/v1/";
  out = schemeAndHost + path;
  if (!parts->query.empty()) out += "?" + parts->query;
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

Result<std::unique_ptr<Client>> Client::make(std::string_view baseURL, std::shared_ptr<net::HttpClient> http) {
  std::unique_ptr<Client> c(new Client());
  c->http_ = http ? std::move(http) : net::defaultClient();
  std::string base(baseURL);
  if (base.empty() || base.back() != '/') base += '/';
  auto parts = parseUrl(base);
  if (!parts) return fail(parts.error());
  c->baseURL_ = base;
  c->base_ = *parts;
  return c;
}

Result<std::unique_ptr<Client>> Client::create(std::string_view baseURL, std::shared_ptr<net::HttpClient> http) {
  auto c = make(baseURL, std::move(http));
  if (!c) return c;
  if (auto s = (*c)->ping(); !s) return fail(s.error());
  return c;
}

Result<std::unique_ptr<Client>> Client::createWithJwt(const AuthConfig& config, std::shared_ptr<KeyValueStore> tokens,
                                                      const ClientFactory& factory) {
  auto http = authClient(config, std::move(tokens), factory);
  if (!http) return fail(http.error());
  return create(config.baseURL, *http);
}

Result<http::Request> Client::newRequest(std::string_view method, std::string_view path, const ojson* body) const {
  auto url = resolveUrl(baseURL_, path);
  if (!url) return fail(url.error());
  http::Request req;
  req.method = std::string(method);
  req.url = *url;
  if (body) {
    req.body = json::encode(*body) + "\n";
    req.headers.emplace_back("Content-Type", "application/json");
  }
  req.headers.emplace_back("Accept", "application/json");
  if (!userAgent_.empty()) req.headers.emplace_back("User-Agent", userAgent_);
  return req;
}

Result<http::Request> Client::newRawRequest(std::string_view method, std::string_view path,
                                            std::string_view jsonText) const {
  auto compact = compactJson(jsonText);
  if (!compact) return fail(Error::wrap(compact.error(), "json: error calling MarshalJSON for type json.RawMessage"));
  auto req = newRequest(method, path);
  if (!req) return req;
  compact->push_back('\n');
  req->body = std::move(*compact);
  req->headers.insert(req->headers.begin(), {"Content-Type", "application/json"});
  return req;
}

Result<http::Request> Client::newFileUploadRequest(std::string_view path, std::string_view fileName,
                                                   io::Input& reader) const {
  auto url = resolveUrl(baseURL_, path);
  if (!url) return fail(url.error());
  http::FormPart part;
  part.name = "file";
  part.fileName = std::string(fileName);
  part.contentType = "application/octet-stream";
  char buf[65536];
  for (;;) {
    long n = reader.read(buf, sizeof buf);
    if (n < 0) return fail("multipart: reading " + std::string(fileName) + " failed");
    if (n == 0) break;
    part.data.append(buf, static_cast<std::size_t>(n));
  }
  http::Request req;
  req.method = "POST";
  req.url = *url;
  req.form.push_back(std::move(part));
  req.headers.emplace_back("Accept", "application/json");
  if (!userAgent_.empty()) req.headers.emplace_back("User-Agent", userAgent_);
  return req;
}

Result<http::Response> Client::send(const http::Request& request, Target target) const {
  return send(request, target, SendControl{});
}

Result<http::Response> Client::send(const http::Request& request, Target target, const SendControl& control) const {
  // The body is read only as far as its use needs it: a successful answer goes straight to
  // the writer, or is kept for decoding, or (with no target) is drained of at most 512 bytes
  // before the connection is dropped; an error answer is kept for its message. What is kept
  // is bounded, so no answer, however long or endless, is held whole.
  bool success = false;
  std::string kept;
  net::SendOptions opts;
  opts.stop = control.stop.stop_possible() ? control.stop : commandStop_;
  opts.bodyFrom = control.bodyFrom;
  opts.bodySize = control.bodySize;
  opts.bodyLimitFor = [&](long status) -> std::size_t {
    success = status >= 200 && status <= 299;
    if (!success) return kMaxErrorBody;
    if (target.writer) return 0;
    if (target.json) return kMaxDecodedAnswer + 1;
    return kDrainedBody;
  };
  opts.sink = [&](std::string_view chunk) {
    if (!success) {
      kept.append(chunk);
    } else if (target.writer) {
      return target.writer->write(chunk);
    } else if (target.json) {
      kept.append(chunk);
    }
    return true;
  };
  auto res = http_->send(request, opts);
  if (!res) return fail(res.error());
  if (res->status < 200 || res->status > 299) {
    http::Response copy = *res;
    copy.body = std::move(kept);
    return fail(errorResponse(request, copy));
  }
  if (target.json && !kept.empty()) {
    if (kept.size() > kMaxDecodedAnswer)
      return fail("the answer of " + request.url + " is larger than " + std::to_string(kMaxDecodedAnswer >> 20) +
                  " MiB");
    if (auto deep = json::checkDepth(kept); !deep) return fail(deep.error());
    auto doc = ojson::parse(kept, nullptr, false);
    if (doc.is_discarded()) {
      auto s = validateJson(kept);
      return fail(s ? Error("SyntaxError", "invalid JSON answer") : s.error());
    }
    *target.json = std::move(doc);
  }
  return res;
}

Result<http::Response> Client::sendRaw(const http::Request& request) const {
  net::SendOptions opts;
  opts.bodyLimitFor = [](long status) -> std::size_t { return status >= 200 && status <= 299 ? 0 : kMaxErrorBody; };
  auto res = http_->send(request, opts);
  if (!res) return fail(res.error());
  if (res->status < 200 || res->status > 299) return fail(errorResponse(request, *res));
  return res;
}

Status Client::ping() const {
  auto req = newRequest("GET", "ping");
  if (!req) return fail(req.error());
  auto res = send(*req);
  if (!res) return fail(res.error());
  return {};
}

Status Client::healthCheck() const {
  auto s = ping();
  if (s) return {};
  const Error& e = s.error();
  if (!e.is(kErrorResponse)) return s;
  auto status = e.integer("StatusCode");
  if (status == 200 || status == 401) return {};
  if (status == 307) return fail(noSuchAPIDomainError(host()));
  return fail(statusLine(status));
}

Result<std::string> Client::addOptions(std::string_view path, std::optional<std::string> modelType) {
  if (!modelType) return std::string(path);
  std::string p(path);
  auto q = p.find('?');
  std::string out = p.substr(0, q);
  out += "?model_type=" + formEncode(*modelType);
  return out;
}

}  // namespace velka::api
