#include "workspace_server.h"

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <nlohmann/json.hpp>

#include "canned_data.h"
#include "sync_answer.h"

namespace velka::testing {
namespace {

using ojson = nlohmann::ordered_json;
constexpr std::string_view kApiPrefix = "/api/v1/";

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

void sendJson(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

// A sized content provider is sent as it is, where set_content is compressed when the client
// takes brotli: at its slowest level, which costs minutes for tens of megabytes.
void sendUncompressed(httplib::Response& res, int status, std::string text) {
  auto shared = std::make_shared<const std::string>(std::move(text));
  res.status = status;
  res.set_content_provider(shared->size(), "application/json",
                           [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(shared->data() + offset, std::min<std::size_t>(length, 256 * 1024));
                           });
}

constexpr std::size_t kDeepNesting = 30000;

// A list nested `depth` deep: "[[[...]]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A body that ends only when the client goes away (or after ten minutes). Sent as octets, which
// the server does not compress itself; with `gzip` it is a gzip stream of zeros made on the fly.
void sendEndless(httplib::Response& res, int status, bool gzip) {
  res.status = status;
  if (gzip) res.set_header("Content-Encoding", "gzip");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  auto stream = std::make_shared<z_stream>();
  if (gzip && deflateInit2(stream.get(), 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) gzip = false;
  res.set_chunked_content_provider(
      "application/octet-stream",
      [gzip, stream, deadline](std::size_t, httplib::DataSink& sink) {
        static const std::string zeros(1 << 20, '\0');
        static const std::string blanks(64 * 1024, ' ');
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!gzip) return sink.write(blanks.data(), blanks.size());
        std::string out(64 * 1024, '\0');
        stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream->avail_in = static_cast<uInt>(zeros.size());
        do {
          stream->next_out = reinterpret_cast<Bytef*>(out.data());
          stream->avail_out = static_cast<uInt>(out.size());
          deflate(stream.get(), Z_SYNC_FLUSH);
          std::size_t n = out.size() - stream->avail_out;
          if (n > 0 && !sink.write(out.data(), n)) return false;
        } while (stream->avail_out == 0);
        return true;
      },
      [stream, gzip](bool) {
        if (gzip) deflateEnd(stream.get());
      });
}

// 600 bytes of a body, then a byte now and then until `stallMs` have passed or the client is
// gone: a server that stops sending half-way.
void sendStalling(httplib::Response& res, int stallMs) {
  res.status = 200;
  res.set_chunked_content_provider("application/octet-stream", [stallMs](std::size_t, httplib::DataSink& sink) {
    const std::string start(600, ' ');
    if (!sink.write(start.data(), start.size())) return false;
    for (int waited = 0; waited < stallMs; waited += 200) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (!sink.write(" ", 1)) return false;
    }
    return false;
  });
}

void sendErrors(httplib::Response& res, int status, const ojson& errors) {
  sendJson(res, status, ojson{{"errors", errors}}.dump());
}

std::string b64urlDecode(std::string_view in) {
  std::string s(in);
  for (char& c : s) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (s.size() % 4) s.push_back('=');
  std::string out(s.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  if (n < 0) return {};
  std::size_t pad = 0;
  for (auto it = s.rbegin(); it != s.rend() && *it == '='; ++it) ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// Splits "apps/42/analyses" into its segments.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool isNumber(const std::string& s) {
  return !s.empty() && s.find_first_not_of("-0123456789") == std::string::npos;
}

// Total length of the generated server list, computed once per count.
std::size_t generatedLength(std::size_t count) {
  static std::mutex mu;
  static std::map<std::size_t, std::size_t> lengths;
  std::lock_guard lock(mu);
  auto it = lengths.find(count);
  if (it != lengths.end()) return it->second;
  std::size_t total = 2 + (count ? count - 1 : 0);  // brackets and commas
  for (std::size_t i = 0; i < count; ++i) total += generatedServer(i).size();
  lengths[count] = total;
  return total;
}

}  // namespace

std::optional<Fault> faultFromText(std::string_view t) {
  static const std::pair<std::string_view, Fault> table[] = {
      {"none", Fault::None},          {"401", Fault::Unauthorized},        {"404", Fault::NotFound},
      {"422", Fault::Unprocessable},  {"500", Fault::ServerError},         {"307", Fault::RedirectToPing},
      {"307-empty", Fault::RedirectNoTarget}, {"loop", Fault::RedirectLoop}, {"slow", Fault::Slow},
      {"drop", Fault::Drop},          {"not-json", Fault::NotJson},        {"deep-errors", Fault::DeepErrors},
      {"deep-json", Fault::DeepJson}, {"endless", Fault::Endless},         {"endless-500", Fault::EndlessError},
      {"endless-gzip", Fault::EndlessGzip}, {"stall", Fault::Stall}};
  for (auto& [name, f] : table)
    if (name == t) return f;
  return std::nullopt;
}

std::string generatedServer(std::size_t i) {
  char buf[1024];
  int n = std::snprintf(
      buf, sizeof buf,
      "{\"id\":%zu,\"assigned_id\":\"srv-%06zu\",\"host_name\":\"host-%06zu.dc%zu.example.com\","
      "\"description\":\"Generated server %zu\","
      "\"cpu_count\":%zu,\"cpu_name\":\"Xeon Gold 6148\",\"ram_allocated_gb\":%zu.5,"
      "\"ram_used_gb\":%zu.25,\"storage_allocated_gb\":%zu,\"storage_used_gb\":%zu.75,"
      "\"operating_system\":\"Ubuntu\",\"operating_system_version\":\"22.04\",\"role\":\"app\",\"virtual\":%s,"
      "\"ip_addresses\":[\"10.%zu.%zu.%zu\"],\"environment\":{\"id\":%zu,\"name\":\"env-%zu\"},"
      "\"custom_fields\":{\"owner\":\"team-%zu\",\"tier\":%zu},\"zone\":\"zone-%zu\","
      "\"created_at\":\"2024-01-02T03:04:05Z\",\"updated_at\":\"2024-02-03T04:05:06.123Z\"}",
      i + 1, i, i, i % 7, i, 1 + i % 64, 1 + i % 512, i % 256, 100 + i % 4000, i % 100,
      (i % 3) ? "true" : "false", (i >> 16) & 255, (i >> 8) & 255, i & 255, i % 5, i % 5, i % 40, i % 3, i % 11);
  return std::string(buf, static_cast<std::size_t>(n));
}

struct WorkspaceServer::Impl {
  // `body` is the request's body: a copy of req.body, or the text a content reader took in.
  static void handle(WorkspaceServer& s, const httplib::Request& req, httplib::Response& res, std::string body);
  static void control(WorkspaceServer& s, const httplib::Request& req, httplib::Response& res);
  static bool tokenOk(WorkspaceServer& s, const httplib::Request& req);
  static void api(WorkspaceServer& s, const std::string& path, const httplib::Request& req, httplib::Response& res,
                  const std::shared_ptr<const RecordedRequest>& rec);
  static void syncAnswer(WorkspaceServer& s, const std::shared_ptr<const RecordedRequest>& rec, const char* member,
                         httplib::Response& res);
  static std::string jwks(const WorkspaceServer& s);
};

std::string WorkspaceServer::Impl::jwks(const WorkspaceServer& s) {
  ojson key = {{"alg", "RS256"},
               {"e", s.signing_->exponentB64u()},
               {"kid", s.keyId()},
               {"kty", "RSA"},
               {"n", s.signing_->modulusB64u()},
               {"use", "sig"},
               {"x5c", ojson::array({s.signing_->certDerBase64()})},
               {"x5t", "dGVzdA"}};
  ojson other = key;
  other["kid"] = "other-key";
  other["x5c"] = ojson::array();
  return ojson{{"keys", ojson::array({other, key})}}.dump();
}

bool WorkspaceServer::Impl::tokenOk(WorkspaceServer& s, const httplib::Request& req) {
  std::string auth = req.get_header_value("Authorization");
  if (auth.size() < 8 || strncasecmp(auth.c_str(), "Bearer ", 7) != 0) return false;
  std::string token = auth.substr(7);
  auto dot1 = token.find('.');
  auto dot2 = token.rfind('.');
  if (dot1 == std::string::npos || dot2 == dot1) return false;
  std::string input = token.substr(0, dot2);
  auto header = ojson::parse(b64urlDecode(token.substr(0, dot1)), nullptr, false);
  auto claims = ojson::parse(b64urlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1)), nullptr, false);
  if (!header.is_object() || !claims.is_object()) return false;
  std::string alg = header.value("alg", "");
  auto sig = s.signing_->sign(alg, input);  // PKCS#1 v1.5 signatures are deterministic
  if (!sig || base64url(*sig) != token.substr(dot2 + 1)) return false;
  if (claims.contains("exp") && claims["exp"].is_number() && claims["exp"].get<std::int64_t>() <= nowSeconds())
    return false;
  std::int64_t id = 0;
  if (claims.contains("jti") && claims["jti"].is_string()) id = std::atoll(claims["jti"].get<std::string>().c_str());
  return id >= s.revokedBefore_.load();
}

void WorkspaceServer::Impl::control(WorkspaceServer& s, const httplib::Request& req, httplib::Response& res) {
  std::string what = req.path.substr(std::string_view("/_test/").size());
  auto body = ojson::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
  if (what == "requests" && req.method == "GET") {
    ojson list = ojson::array();
    for (auto& r : s.requests()) {
      ojson headers = ojson::object();
      for (auto& [k, v] : r.headers) headers[k] = v;
      list.push_back({{"method", r.method}, {"path", r.path}, {"query", r.query}, {"headers", headers}, {"body", r.body}});
    }
    // Bodies of inventories make this list large.
    return sendUncompressed(res, 200, list.dump(2));
  }
  if (what == "requests" && req.method == "DELETE") {
    s.clearRequests();
    res.status = 204;
    return;
  }
  if (what == "faults" && req.method == "DELETE") {
    s.clearFaults();
    res.status = 204;
    return;
  }
  if (what == "faults" && req.method == "POST" && body.is_object()) {
    auto fault = faultFromText(body.value("fault", ""));
    if (!fault) return sendErrors(res, 422, {{"fault", {"unknown fault"}}});
    s.setFault(body.value("path", "*"), *fault, body.value("times", -1), body.value("delay_ms", 0));
    res.status = 204;
    return;
  }
  if (what == "config" && req.method == "POST" && body.is_object()) {
    if (body.contains("servers_count")) s.setServersCount(body["servers_count"].get<std::size_t>());
    if (body.contains("terms_accepted")) s.setTermsAccepted(body["terms_accepted"].get<bool>());
    res.status = 204;
    return;
  }
  if (what == "revoke" && req.method == "POST") {
    s.revokeTokens();
    res.status = 204;
    return;
  }
  sendErrors(res, 404, "no such control");
}

void WorkspaceServer::Impl::handle(WorkspaceServer& s, const httplib::Request& req, httplib::Response& res,
                                   std::string bodyText) {
  if (req.path == "/.well-known/jwks.json") return sendJson(res, 200, jwks(s));
  if (req.path.rfind("/_test/", 0) == 0) return control(s, req, res);

  // The record holds the body and the handling reads it from there (a sync answer is made
  // from it after the handler returns): the body is not copied again.
  if (bodyText.empty() && req.is_multipart_form_data()) {
    // The library hands over the parts, not the body: each is recorded as its disposition line
    // and its content.
    for (const auto& [name, part] : req.files) {
      bodyText += "name=\"" + name + "\"; filename=\"" + part.filename + "\"\r\n" + part.content + "\r\n";
    }
  }
  auto rec = std::make_shared<RecordedRequest>(RecordedRequest{req.method, req.path, {}, {}, std::move(bodyText)});
  auto q = req.target.find('?');
  if (q != std::string::npos) rec->query = req.target.substr(q + 1);
  for (auto& [k, v] : req.headers) {
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    rec->headers.emplace_back(k, v);
  }
  {
    std::lock_guard lock(s.mu_);
    s.requests_.push_back(rec);
  }
  const std::string& body = rec->body;

  if (req.path.rfind(kApiPrefix, 0) != 0) return sendErrors(res, 404, "not found");
  std::string path = req.path.substr(kApiPrefix.size());

  std::optional<FaultRule> fault;
  {
    std::lock_guard lock(s.mu_);
    for (auto& f : s.faults_) {
      bool match = f.suffix == "*" ? path != "authenticate" : endsWith(path, f.suffix);
      if (match && f.times != 0) {
        if (f.times > 0) --f.times;
        fault = f;
        break;
      }
    }
  }
  if (fault) {
    switch (fault->fault) {
      case Fault::None:
        break;
      case Fault::Unauthorized:
        return sendErrors(res, 401, "unauthorized");
      case Fault::NotFound:
        return sendErrors(res, 404, "not found");
      case Fault::Unprocessable:
        return sendErrors(res, 422, {{"name", {"can't be blank"}}});
      case Fault::ServerError:
        res.status = 500;
        res.set_content("<html><body>Internal Server Error</body></html>", "text/html");
        return;
      case Fault::RedirectToPing:
        res.status = 307;
        res.set_header("Location", s.url() + std::string(kApiPrefix) + "ping");
        return;
      case Fault::RedirectNoTarget:
        res.status = 307;
        return;
      case Fault::RedirectLoop:
        res.status = 302;
        res.set_header("Location", s.url() + req.target);
        return;
      case Fault::Slow:
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
        break;
      case Fault::Drop:
        res.set_content_provider(
            1000, "application/json",
            [](std::size_t, std::size_t, httplib::DataSink& sink) {
              sink.write("[{\"id\":", 7);
              return false;  // the connection is closed half-way
            });
        return;
      case Fault::NotJson:
        res.status = 200;
        res.set_content("this is not JSON", "text/plain");
        return;
      case Fault::DeepErrors:
        return sendUncompressed(res, 400, "{\"errors\":" + nested(kDeepNesting) + "}");
      case Fault::DeepJson:
        return sendUncompressed(res, 200, nested(kDeepNesting));
      case Fault::Endless:
      case Fault::EndlessError:
        return sendEndless(res, fault->fault == Fault::Endless ? 200 : 500, false);
      case Fault::EndlessGzip:
        return sendEndless(res, 200, true);
      case Fault::Stall:
        return sendStalling(res, fault->delayMs > 0 ? fault->delayMs : 60000);
    }
  }

  if (path == "authenticate") {
    auto login = ojson::parse(body, nullptr, false);
    if (req.method != "POST" || !login.is_object() || login.value("username", "") != s.options_.email ||
        login.value("password", "") != s.options_.password) {
      return sendErrors(res, 401, "Invalid email or password");
    }
    TokenSpec spec;
    spec.subject = "user-" + s.options_.email;
    spec.id = std::to_string(s.nextId_++);
    spec.withExp = s.options_.tokenLifetime > 0;
    spec.expiresIn = s.options_.tokenLifetime;
    auto token = s.issueToken(spec);
    if (!token) return sendErrors(res, 500, token.error().text());
    ojson answer = {{"access_token", *token}, {"token_type", "bearer"}, {"refresh_token", "refresh-" + spec.id}};
    if (s.options_.tokenLifetime > 0) answer["expires_in"] = s.options_.tokenLifetime;
    return sendJson(res, 200, answer.dump());
  }
  if (!tokenOk(s, req)) return sendErrors(res, 401, "Invalid or expired token");
  api(s, path, req, res, rec);
}

void WorkspaceServer::Impl::api(WorkspaceServer& s, const std::string& path, const httplib::Request& req,
                                httplib::Response& res, const std::shared_ptr<const RecordedRequest>& rec) {
  const std::string& m = req.method;
  auto seg = segments(path);
  auto is = [&](std::string_view method, std::string_view p) { return m == method && path == p; };
  bool get = m == "GET" || m == "HEAD";

  if (get && path == "ping") return sendJson(res, 200, R"({"status":"ok"})");
  if (get && path == "stats/count") return sendJson(res, 200, "1234567");
  if (get && path == "add_ons") return sendJson(res, 200, std::string(canned::kAddons));
  if (get && path == "apps") return sendJson(res, 200, std::string(canned::kApps));
  if (get && path == "database_instances") return sendJson(res, 200, std::string(canned::kDatabases));
  if (get && path == "move_groups") return sendJson(res, 200, std::string(canned::kMoveGroups));
  if (get && path == "virtualization_clusters") return sendJson(res, 200, std::string(canned::kClusters));
  if (get && path == "servers") {
    std::size_t count = s.serversCount_.load();
    if (count == 0) return sendJson(res, 200, std::string(canned::kServers));
    res.status = 200;
    res.set_content_provider(
        generatedLength(count), "application/json",
        [count, next = std::size_t(0), started = false](std::size_t, std::size_t, httplib::DataSink& sink) mutable {
          std::string chunk;
          if (!started) {
            chunk = "[";
            started = true;
          }
          while (next < count && chunk.size() < 256 * 1024) {
            if (next > 0) chunk += ',';
            chunk += generatedServer(next++);
          }
          if (next == count && chunk.back() != ']') chunk += ']';
          return sink.write(chunk.data(), chunk.size());
        });
    return;
  }
  if (get && seg.size() == 2 && seg[1] == "export.xls" &&
      (seg[0] == "apps" || seg[0] == "database_instances" || seg[0] == "servers" || seg[0] == "virtualization_clusters")) {
    res.status = 200;
    res.set_content(canned::spreadsheet(seg[0]), "application/vnd.ms-excel");
    return;
  }
  if (get && seg.size() == 2 && seg[0] == "apps" && isNumber(seg[1])) {
    if (seg[1] == "42" || seg[1] == "1") return sendJson(res, 200, canned::app(std::stoull(seg[1])));
    return sendErrors(res, 404, "application not found");
  }
  if (get && seg.size() == 2 && seg[0] == "database_instances" && isNumber(seg[1])) {
    if (seg[1] == "7") return sendJson(res, 200, R"({"id":7,"name":"orders-db"})");
    return sendErrors(res, 404, "database instance not found");
  }
  if (get && path == "database_analyzer_user") {
    ojson user = {{"id", 3},
                  {"service_name", "migvisor"},
                  {"username", "dba-3"},
                  {"password", "not-for-display"},
                  {"terms_accepted", s.termsAccepted_.load()},
                  {"user_id", 12},
                  {"client_id", 5},
                  {"terms_accepted_by_email", s.options_.email},
                  {"terms_accepted_date", "2024-05-06T07:08:09Z"},
                  {"info", nullptr},
                  {"created_at", "2024-05-06T07:08:09Z"},
                  {"updated_at", "2024-05-06T07:08:09Z"}};
    return sendJson(res, 200, user.dump());
  }
  if (get && path == "fields") {
    std::string model = req.get_param_value("model_type");
    if (model.empty()) return sendErrors(res, 422, {{"model_type", {"can't be blank"}}});
    return sendJson(res, 200, canned::fields(model));
  }

  // Inventories of a hundred thousand records (and scans of as many hosts) are answered from
  // their text, without a tree.
  if (is("POST", "apps/sync")) return syncAnswer(s, rec, "apps", res);
  if (is("POST", "servers/sync")) return syncAnswer(s, rec, "servers", res);
  if (is("POST", "database_instances/sync")) return syncAnswer(s, rec, "database_instances", res);
  if (is("POST", "nmap")) {
    if (!hasMember(rec->body, "nmap_output")) return sendErrors(res, 422, {{"nmap_output", {"can't be blank"}}});
    res.status = 201;
    return;
  }

  auto body = ojson::parse(rec->body, nullptr, false);
  bool jsonBody = !body.is_discarded();
  if (is("POST", "fields")) {
    if (!jsonBody || !body.contains("field")) return sendErrors(res, 422, {{"field", {"can't be blank"}}});
    ojson f = body["field"];
    f["id"] = s.nextId_++;
    return sendJson(res, 201, f.dump());
  }
  if (is("POST", "urls/sync")) {
    if (!jsonBody || !body.contains("urls")) return sendErrors(res, 422, {{"urls", {"can't be blank"}}});
    return sendJson(res, 200, ojson{{"synced", body["urls"].is_array() ? body["urls"].size() : 0}}.dump());
  }
  if (is("POST", "apps/discover")) {
    if (!jsonBody || !body.contains("applications")) return sendErrors(res, 422, {{"applications", {"can't be blank"}}});
    return sendJson(res, 200, R"({"applications":[]})");
  }
  if (m == "POST" && seg.size() == 3 && seg[0] == "apps" && isNumber(seg[1]) && seg[2] == "analyses") {
    if (seg[1] != "42" && seg[1] != "1") return sendErrors(res, 404, "application not found");
    if (!jsonBody || !body.contains("analysis")) return sendErrors(res, 422, {{"analysis", {"can't be blank"}}});
    return sendJson(res, 201, R"({"status":"queued"})");
  }
  if (m == "POST" && seg.size() == 3 && seg[0] == "database_instances" && isNumber(seg[1]) && seg[2] == "analyze")
    return sendJson(res, 200, R"({"status":"analyzing"})");
  if (is("POST", "database_instances/analyze/upload")) {
    if (!req.has_file("file")) return sendErrors(res, 422, {{"file", {"can't be blank"}}});
    auto f = req.get_file_value("file");
    return sendJson(res, 200, ojson{{"file_name", f.filename}, {"size", f.content.size()}}.dump());
  }
  // Generic collection members for raw requests: PUT and DELETE on apps/ID, POST to apps.
  if (is("POST", "apps")) {
    if (!jsonBody) return sendErrors(res, 422, {{"body", {"is not JSON"}}});
    ojson out = body.is_object() ? body : ojson{{"value", body}};
    out["id"] = s.nextId_++;
    return sendJson(res, 201, out.dump());
  }
  if (seg.size() == 2 && isNumber(seg[1]) && (m == "PUT" || m == "DELETE")) {
    if (m == "DELETE") {
      res.status = 204;
      return;
    }
    if (!jsonBody) return sendErrors(res, 422, {{"body", {"is not JSON"}}});
    ojson out = body.is_object() ? body : ojson{{"value", body}};
    out["id"] = std::stoll(seg[1]);
    return sendJson(res, 200, out.dump());
  }
  sendErrors(res, 404, "not found");
}

void WorkspaceServer::Impl::syncAnswer(WorkspaceServer& s, const std::shared_ptr<const RecordedRequest>& rec,
                                       const char* member, httplib::Response& res) {
  auto answer = SyncAnswer::scan(rec->body, member);
  if (!answer) return sendErrors(res, 422, {{member, {"must be a list"}}});
  answer->number(s.nextId_.fetch_add(static_cast<long>(answer->count())));
  // Made piece by piece from the recorded body, which the provider keeps; sized, so sent
  // uncompressed (see sendUncompressed).
  auto shared = std::make_shared<SyncAnswer>(std::move(*answer));
  res.status = 200;
  res.set_content_provider(shared->size(), "application/json",
                           [rec, shared](std::size_t, std::size_t, httplib::DataSink& sink) {
                             std::string chunk;
                             if (!shared->next(chunk, 256 * 1024)) return false;
                             return sink.write(chunk.data(), chunk.size());
                           });
}

Result<std::unique_ptr<WorkspaceServer>> WorkspaceServer::start(Options options) {
  // A client that leaves in the middle of an answer must not end the process hosting the server.
  std::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<WorkspaceServer> s(new WorkspaceServer());
  s->options_ = options;
  s->termsAccepted_ = options.termsAccepted;
  s->serversCount_ = options.serversCount;
  auto tls = KeyPair::generate();
  if (!tls) return fail(tls.error());
  auto signing = KeyPair::generate("workspace token signer");
  if (!signing) return fail(signing.error());
  s->keys_ = *tls;
  s->signing_ = *signing;

  auto https = std::make_unique<httplib::SSLServer>(s->keys_->cert(), s->keys_->key());
  if (!https->is_valid()) return fail("workspace server: TLS set-up failed");
  auto issuer = std::make_unique<httplib::Server>();
  WorkspaceServer* self = s.get();
  auto handler = [self](const httplib::Request& req, httplib::Response& res) { Impl::handle(*self, req, res, req.body); };
  // Sync requests (inventories, scans) take their body in at once into room of its announced
  // size, sparing the copies of a growing text.
  httplib::Server::HandlerWithContentReader syncHandler = [self](const httplib::Request& req, httplib::Response& res,
                                                                 const httplib::ContentReader& read) {
    std::string body;
    bool complete = false;
    if (req.is_multipart_form_data()) {
      complete = read([](const httplib::MultipartFormData&) { return true; },
                      [](const char*, std::size_t) { return true; });
    } else {
      std::size_t announced = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
      body.reserve(std::min<std::size_t>(announced, 512ull * 1024 * 1024));
      complete = read([&body](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
      });
    }
    // A body cut short (or too large) is neither recorded nor handled, as without the reader;
    // the status (400 or 413) is set by the library.
    if (!complete) return;
    Impl::handle(*self, req, res, std::move(body));
  };
  for (auto* srv : {static_cast<httplib::Server*>(https.get()), issuer.get()}) {
    srv->set_keep_alive_timeout(2);
    srv->set_read_timeout(10);
    srv->set_write_timeout(30);
    srv->set_payload_max_length(512ull * 1024 * 1024);
  }
  https->Get(".*", handler);
  https->Post("/api/v1/((apps|servers|database_instances)/sync|nmap)", syncHandler);
  https->Post(".*", handler);
  https->Put(".*", handler);
  https->Delete(".*", handler);
  https->Patch(".*", handler);
  https->Options(".*", handler);
  issuer->Get("/.well-known/jwks.json", handler);

  if (options.port > 0) {
    if (!https->bind_to_port("127.0.0.1", options.port)) return fail("workspace server: cannot listen on port " + std::to_string(options.port));
    s->port_ = options.port;
  } else {
    s->port_ = https->bind_to_any_port("127.0.0.1");
  }
  s->issuerPort_ = issuer->bind_to_any_port("127.0.0.1");
  if (s->port_ <= 0 || s->issuerPort_ <= 0) return fail("workspace server: no free port on 127.0.0.1");
  s->https_ = std::move(https);
  s->issuerHttp_ = std::move(issuer);
  s->httpsThread_ = std::thread([self] { self->https_->listen_after_bind(); });
  s->issuerThread_ = std::thread([self] { self->issuerHttp_->listen_after_bind(); });
  for (int i = 0; i < 200 && !(s->https_->is_running() && s->issuerHttp_->is_running()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return s;
}

WorkspaceServer::~WorkspaceServer() { stop(); }

void WorkspaceServer::stop() {
  if (https_) https_->stop();
  if (issuerHttp_) issuerHttp_->stop();
  if (httpsThread_.joinable()) httpsThread_.join();
  if (issuerThread_.joinable()) issuerThread_.join();
}

std::string WorkspaceServer::url() const { return "https://127.0.0.1:" + std::to_string(port_); }
std::string WorkspaceServer::issuer() const { return "http://127.0.0.1:" + std::to_string(issuerPort_); }

Result<std::string> WorkspaceServer::issueToken(TokenSpec spec) const {
  if (spec.issuer.empty()) spec.issuer = issuer();
  return signToken(*signing_, spec);
}

std::vector<RecordedRequest> WorkspaceServer::requests() const {
  std::vector<RecordedRequest> out;
  std::lock_guard lock(mu_);
  for (auto& r : requests_) out.push_back(*r);
  return out;
}

std::vector<RecordedRequest> WorkspaceServer::requestsTo(std::string_view suffix) const {
  std::vector<RecordedRequest> out;
  std::lock_guard lock(mu_);
  for (auto& r : requests_)
    if (endsWith(r->path, suffix)) out.push_back(*r);
  return out;
}

void WorkspaceServer::clearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

void WorkspaceServer::setFault(std::string pathSuffix, Fault fault, int times, int delayMs) {
  std::lock_guard lock(mu_);
  faults_.insert(faults_.begin(), FaultRule{std::move(pathSuffix), fault, times, delayMs});
}

void WorkspaceServer::clearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

void WorkspaceServer::setTermsAccepted(bool accepted) { termsAccepted_ = accepted; }
void WorkspaceServer::setServersCount(std::size_t count) { serversCount_ = count; }
void WorkspaceServer::revokeTokens() { revokedBefore_ = nextId_.load(); }

}  // namespace velka::testing
