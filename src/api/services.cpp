#include "api/services.h"

#include "base/format.h"
#include "base/io.h"

namespace velka::api {
namespace {

Result<http::Response> streamGet(const Client& c, std::string_view path, io::Output& out) {
  auto req = c.newRequest("GET", path);
  if (!req) return fail(req.error());
  Target t;
  t.writer = &out;
  return c.send(*req, t);
}

Result<http::Response> streamPost(const Client& c, std::string_view path, const Json& body, io::Output& out) {
  auto req = c.newRequest("POST", path, &body);
  if (!req) return fail(req.error());
  Target t;
  t.writer = &out;
  return c.send(*req, t);
}

// Sends and decodes the answer into a JSON value (null for an empty body).
Result<Json> sendDecode(const Client& c, std::string_view method, std::string_view path, const Json* body,
                        const SendControl& control = {}) {
  auto req = c.newRequest(method, path, body);
  if (!req) return fail(req.error());
  if (control.bodyFrom != nullptr) req->headers.insert(req->headers.begin(), {"Content-Type", "application/json"});
  Json doc;
  Target t;
  t.json = &doc;
  auto res = c.send(*req, t, control);
  if (!res) return fail(res.error());
  return doc;
}

}  // namespace

AddonsService Client::addons() const { return {*this}; }
AppAnalyzerService Client::appAnalyzer() const { return {*this}; }
ApplicationsService Client::applications() const { return {*this}; }
DatabaseAnalyzerService Client::databaseAnalyzer() const { return {*this}; }
DatabasesService Client::databases() const { return {*this}; }
FieldsService Client::fields() const { return {*this}; }
MoveGroupService Client::moveGroups() const { return {*this}; }
NmapService Client::nmap() const { return {*this}; }
ServersService Client::servers() const { return {*this}; }
URLsService Client::urls() const { return {*this}; }
VirtualizationClustersService Client::virtualizationClusters() const { return {*this}; }

Result<std::vector<Addon>> AddonsService::all() const {
  auto doc = sendDecode(client, "GET", "add_ons", nullptr);
  if (!doc) return fail(doc.error());
  std::vector<Addon> out;
  if (auto s = fromJsonList(*doc, out); !s) return fail(s.error());
  return out;
}

Status AppAnalyzerService::update(std::uint64_t appID, const AppAnalysisUploadRequest& request,
                                  std::stop_token stop) const {
  Json body = toJson(request);
  SendControl control;
  control.stop = std::move(stop);
  auto doc = sendDecode(client, "POST", "apps/" + std::to_string(appID) + "/analyses", &body, control);
  if (!doc) return fail(doc.error());
  return {};
}

Status AppAnalyzerService::updateFrom(std::uint64_t appID, io::Input& body, long long size,
                                      std::stop_token stop) const {
  SendControl control;
  control.stop = std::move(stop);
  control.bodyFrom = &body;
  control.bodySize = size;
  auto doc = sendDecode(client, "POST", "apps/" + std::to_string(appID) + "/analyses", nullptr, control);
  if (!doc) return fail(doc.error());
  return {};
}

Result<std::vector<Json>> ApplicationsService::sync(const ApplicationsSyncRequest& request) const {
  Json body = toJson(request);
  auto doc = sendDecode(client, "POST", kAppsSyncPath, &body);
  if (!doc) return fail(doc.error());
  std::vector<Json> out;
  if (doc->is_null()) return out;
  if (!doc->is_array()) return fail(unmarshalTypeError("", doc->type_name(), "[]interface {}"));
  for (auto& e : *doc) out.push_back(e);
  return out;
}

Result<http::Response> ApplicationsService::exportTo(io::Output& out) const { return streamGet(client, "apps", out); }

Result<App> ApplicationsService::get(std::uint64_t appID) const {
  auto doc = sendDecode(client, "GET", "apps/" + std::to_string(appID), nullptr);
  if (!doc) return fail(doc.error());
  App app;
  if (doc->is_null()) return app;
  if (auto s = fromJson(*doc, app); !s) return fail(s.error());
  return app;
}

Result<http::Response> ApplicationsService::exportExcel(io::Output& out) const {
  return streamGet(client, "apps/export.xls", out);
}

Result<http::Response> ApplicationsService::discover(const DiscoverRequest& request, io::Output& out) const {
  return streamPost(client, "apps/discover", toJson(request), out);
}

Result<DatabaseAnalyzerUser> DatabaseAnalyzerService::user() const {
  auto doc = sendDecode(client, "GET", "database_analyzer_user", nullptr);
  if (!doc) return fail(doc.error());
  DatabaseAnalyzerUser u;
  if (doc->is_null()) return u;
  if (auto s = fromJson(*doc, u); !s) return fail(s.error());
  return u;
}

Status DatabaseAnalyzerService::checkEnabled() const {
  auto u = user();
  if (!u) {
    if (u.error().is(kErrorResponse) && u.error().integer("StatusCode") == 404)
      return fail(analysisNotEnabledError(client.host()));
    return fail(u.error());
  }
  if (!u->termsAccepted) return fail(analysisNotEnabledError(client.host()));
  return {};
}

Result<std::vector<Json>> DatabasesService::sync(const DatabasesSyncRequest& request) const {
  Json body = toJson(request);
  auto doc = sendDecode(client, "POST", kDatabasesSyncPath, &body);
  if (!doc) return fail(doc.error());
  std::vector<Json> out;
  if (doc->is_null()) return out;
  if (!doc->is_array()) return fail(unmarshalTypeError("", doc->type_name(), "[]interface {}"));
  for (auto& e : *doc) out.push_back(e);
  return out;
}

Result<http::Response> DatabasesService::exportTo(io::Output& out) const {
  return streamGet(client, "database_instances", out);
}

Result<http::Response> DatabasesService::exportExcel(io::Output& out) const {
  return streamGet(client, "database_instances/export.xls", out);
}

Result<http::Response> DatabasesService::analyze(std::int64_t instanceID, const DatabaseAnalyzeRequest& request,
                                                 io::Output& out) const {
  return streamPost(client, "database_instances/" + std::to_string(instanceID) + "/analyze", toJson(request), out);
}

Result<http::Response> DatabasesService::uploadAnalyzeData(io::Input& archive, io::Output& out) const {
  auto req = client.newFileUploadRequest("database_instances/analyze/upload", "db_stats.zip", archive);
  if (!req) return fail(req.error());
  Target t;
  t.writer = &out;
  return client.send(*req, t);
}

Result<bool> DatabasesService::exists(std::int64_t instanceID) const {
  auto req = client.newRequest("HEAD", "database_instances/" + std::to_string(instanceID));
  if (!req) return fail(req.error());
  auto res = client.send(*req);
  if (!res) return fail(res.error());
  return true;
}

Result<std::string> detectFieldType(const Json& sample) {
  if (sample.is_string()) return std::string("text");
  if (sample.is_boolean()) return std::string("checkbox");
  if (sample.is_number()) return std::string("number");
  std::string type = sample.is_array() ? "[]interface {}" : sample.is_object() ? "map[string]interface {}" : "<nil>";
  return fail("unexpected type " + type + " (" + fmtx::textForm(sample, true) + ")");
}

Result<http::Response> FieldsService::create(int modelType, std::string_view name, const Json& sample,
                                             const std::vector<FieldOpts>& opts) const {
  auto model = modelTypeText(modelType);
  if (!model) return fail(model.error());
  auto type = detectFieldType(sample);
  if (!type) return fail(type.error());
  FieldCreateRequest body;
  body.field.name = std::string(name);
  body.field.modelType = *model;
  body.field.fieldType = *type;
  if (!opts.empty()) body.field.opts = opts.front();
  Json j = toJson(body);
  auto req = client.newRequest("POST", "fields", &j);
  if (!req) return fail(req.error());
  return client.send(*req);
}

Result<std::vector<Field>> FieldsService::listByModel(int modelType) const {
  auto model = modelTypeText(modelType);
  if (!model) return fail(model.error());
  auto path = Client::addOptions("fields", *model);
  if (!path) return fail(path.error());
  auto doc = sendDecode(client, "GET", *path, nullptr);
  if (!doc) return fail(doc.error());
  std::vector<Field> out;
  if (auto s = fromJsonList(*doc, out); !s) return fail(s.error());
  return out;
}

Result<http::Response> MoveGroupService::exportTo(io::Output& out) const { return streamGet(client, "move_groups", out); }

Status NmapService::sync(const NmapSyncRequest& request) const {
  Json body = toJson(request);
  auto req = client.newRequest("POST", kNmapPath, &body);
  if (!req) return fail(req.error());
  auto res = client.send(*req);
  if (!res) return fail(res.error());
  return {};
}

Result<std::vector<Server>> ServersService::sync(const ServersSyncRequest& request) const {
  Json body = toJson(request);
  auto doc = sendDecode(client, "POST", kServersSyncPath, &body);
  if (!doc) return fail(doc.error());
  std::vector<Server> out;
  if (auto s = fromJsonList(*doc, out); !s) return fail(s.error());
  return out;
}

Result<http::Response> ServersService::exportTo(io::Output& out) const { return streamGet(client, "servers", out); }
Result<http::Response> ServersService::exportExcel(io::Output& out) const {
  return streamGet(client, "servers/export.xls", out);
}

Result<http::Response> URLsService::sync(const URLsSyncRequest& request, io::Output& out) const {
  return streamPost(client, "urls/sync", toJson(request), out);
}

Result<http::Response> VirtualizationClustersService::exportTo(io::Output& out) const {
  return streamGet(client, "virtualization_clusters", out);
}
Result<http::Response> VirtualizationClustersService::exportExcel(io::Output& out) const {
  return streamGet(client, "virtualization_clusters/export.xls", out);
}

}  // namespace velka::api
