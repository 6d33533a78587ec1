#pragma once
// The operations of the workspace API, one service per resource. Each service is a typed view
// of one Client (client.servers(), client.fields(), ...). Paths are relative to the API base.
// Every operation gives the errors of Client::send unchanged: request failures, ErrorResponse
// for a non-2xx answer, decoding failures (UnmarshalTypeError for a value of the wrong kind).
// "Stream" operations copy the answer body unchanged into the writer given.

#include <cstdint>
#include <optional>
#include <vector>

#include "api/client.h"
#include "api/records.h"

namespace velka::api {

/// Inventory endpoints, also posted to with prepared bodies by the sync commands.
inline constexpr std::string_view kAppsSyncPath = "apps/sync";
inline constexpr std::string_view kDatabasesSyncPath = "database_instances/sync";
inline constexpr std::string_view kServersSyncPath = "servers/sync";
inline constexpr std::string_view kNmapPath = "nmap";

struct AddonsService {
  const Client& client;
  /// GET add_ons.
  Result<std::vector<Addon>> all() const;
};

struct AppAnalyzerService {
  const Client& client;
  /// POST apps/ID/analyses; `stop` ends it at once (the command's context).
  Status update(std::uint64_t appID, const AppAnalysisUploadRequest& request, std::stop_token stop = {}) const;
  /// POST apps/ID/analyses with a body that is already the upload record's JSON text, read from
  /// `body` as it is sent (`size` bytes, or -1 for chunked); `stop` ends it at once.
  Status updateFrom(std::uint64_t appID, io::Input& body, long long size, std::stop_token stop = {}) const;
};

struct ApplicationsService {
  const Client& client;
  /// POST apps/sync; the answer's list (empty for "[]" or an empty body).
  Result<std::vector<Json>> sync(const ApplicationsSyncRequest& request) const;
  /// GET apps, streamed.
  Result<http::Response> exportTo(io::Output& out) const;
  /// GET apps/ID.
  Result<App> get(std::uint64_t appID) const;
  /// GET apps/export.xls, streamed.
  Result<http::Response> exportExcel(io::Output& out) const;
  /// POST apps/discover, streamed.
  Result<http::Response> discover(const DiscoverRequest& request, io::Output& out) const;
};

struct DatabaseAnalyzerService {
  const Client& client;
  /// GET database_analyzer_user.
  Result<DatabaseAnalyzerUser> user() const;
  /// Success when database analysis may be used: AnalysisNotEnabledError for a 404 or terms
  /// not accepted; other errors unchanged.
  Status checkEnabled() const;
};

struct DatabasesService {
  const Client& client;
  /// POST database_instances/sync.
  Result<std::vector<Json>> sync(const DatabasesSyncRequest& request) const;
  /// GET database_instances, streamed.
  Result<http::Response> exportTo(io::Output& out) const;
  /// GET database_instances/export.xls, streamed.
  Result<http::Response> exportExcel(io::Output& out) const;
  /// POST database_instances/ID/analyze, streamed.
  Result<http::Response> analyze(std::int64_t instanceID, const DatabaseAnalyzeRequest& request, io::Output& out) const;
  /// Multipart POST database_instances/analyze/upload of `archive` as file "db_stats.zip", streamed.
  Result<http::Response> uploadAnalyzeData(io::Input& archive, io::Output& out) const;
  /// HEAD database_instances/ID: true, or the error (a 404 is an ErrorResponse).
  Result<bool> exists(std::int64_t instanceID) const;
};

struct FieldsService {
  const Client& client;
  /// POST fields with a field of the type that `sample` suggests (string: text, bool:
  /// checkbox, number: number; anything else fails with "unexpected type %T (%v)"). The first
  /// of `opts`, if any, fills the field's options. The answer is not decoded.
  Result<http::Response> create(int modelType, std::string_view name, const Json& sample,
                                const std::vector<FieldOpts>& opts = {}) const;
  /// GET fields?model_type=TEXT.
  Result<std::vector<Field>> listByModel(int modelType) const;
};

struct MoveGroupService {
  const Client& client;
  /// GET move_groups, streamed.
  Result<http::Response> exportTo(io::Output& out) const;
};

struct NmapService {
  const Client& client;
  /// POST nmap.
  Status sync(const NmapSyncRequest& request) const;
};

struct ServersService {
  const Client& client;
  /// POST servers/sync.
  Result<std::vector<Server>> sync(const ServersSyncRequest& request) const;
  /// GET servers, streamed.
  Result<http::Response> exportTo(io::Output& out) const;
  /// GET servers/export.xls, streamed.
  Result<http::Response> exportExcel(io::Output& out) const;
};

struct URLsService {
  const Client& client;
  /// POST urls/sync, streamed.
  Result<http::Response> sync(const URLsSyncRequest& request, io::Output& out) const;
};

struct VirtualizationClustersService {
  const Client& client;
  /// GET virtualization_clusters, streamed.
  Result<http::Response> exportTo(io::Output& out) const;
  /// GET virtualization_clusters/export.xls, streamed.
  Result<http::Response> exportExcel(io::Output& out) const;
};

/// The field type for a sample value: "text", "checkbox" or "number"; else the error
/// "unexpected type %T (%v)".
Result<std::string> detectFieldType(const Json& sample);

}  // namespace velka::api
