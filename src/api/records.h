#pragma once
// The records exchanged with the workspace: inventories (applications, servers, database
// instances, environments, custom fields, network scans, add-ons) and analysis uploads.
//
// Optional members are std::optional: a member that is set is written even when it is 0,
// false or ""; one that is not set is left out. "Any" members are JSON values passed through
// (null counts as not given). Times are RFC 3339 texts, checked when read.
//
// Every record has toJson (members in the platform's order) and fromJson, which ignores
// unknown keys and gives an UnmarshalTypeError (fields Field, Value, Type) for a value of the
// wrong kind, naming the member by its dotted path below `path`.

#include <nlohmann/json_fwd.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velka::api {

using Json = nlohmann::ordered_json;
/// RFC 3339 text of a point in time.
using TimeText = std::string;
/// Custom field name to value; written with keys sorted, left out when empty.
using CustomFields = std::map<std::string, Json>;

struct Environment {
  std::optional<std::uint64_t> id;
  std::optional<std::string> name;
  std::optional<TimeText> createdAt;
  std::optional<TimeText> updatedAt;
};

struct ServerCluster {
  std::optional<std::string> hostName;
};

struct ProcessStat {
  std::optional<std::string> name;
  std::optional<std::string> user;
  std::optional<double> maxMemoryUsedMb;
  std::optional<double> memoryUsedMb;
  std::optional<std::uint64_t> totalAliveTime;
  std::optional<std::string> path;
  std::optional<std::uint64_t> pid;
  std::optional<std::uint64_t> ppid;
};

struct Server {
  std::optional<std::string> assignedID;
  std::optional<double> cpuCount;
  std::optional<std::string> cpuName;
  std::optional<ServerCluster> cluster;
  std::optional<std::uint64_t> clusterID;
  std::optional<TimeText> createdAt;
  CustomFields customFields;
  std::optional<std::string> description;
  std::optional<Environment> environment;
  std::optional<std::uint64_t> environmentID;
  std::optional<std::string> fqdn;
  std::optional<std::string> hostName;
  std::optional<std::uint64_t> id;
  Json ipAddresses;  // any
  std::optional<std::uint64_t> moveGroupID;
  std::optional<std::string> operatingSystem;
  std::optional<std::string> operatingSystemVersion;
  std::vector<ProcessStat> processStats;
  std::optional<double> ramAllocatedGb;
  std::optional<double> ramUsedGb;
  std::optional<std::string> role;
  std::optional<double> storageAllocatedGb;
  std::optional<double> storageUsedGb;
  std::optional<TimeText> updatedAt;
  std::optional<bool> isVirtual;  // "virtual"
  Json virtualizationClusterID;   // any
  std::optional<std::string> zone;
};

struct DatabaseInstance {
  std::optional<std::string> name;
  std::optional<std::string> description;
  CustomFields customFields;
  std::optional<std::string> databasePath;
  std::optional<std::int64_t> databaseSizeMb;
  std::optional<Environment> environment;
  std::optional<std::uint64_t> environmentID;
};

/// Always written in full.
struct ApplicationCodeStats {
  std::string name;
  std::uint64_t totalFiles = 0, blankLines = 0, commentLines = 0, codeLines = 0, bytes = 0, codeBytes = 0,
                totalLines = 0;
  double complexity = 0, weightedComplexity = 0;
};

/// Always written in full when present: stats (or null) and results (or null).
struct ApplicationCodeData {
  std::optional<ApplicationCodeStats> stats;
  Json results;
};

struct AppUrl {
  std::string url;
};

struct App {
  std::optional<std::string> name;
  std::optional<std::string> description;
  CustomFields customFields;
  std::optional<int> totalUsers;
  std::optional<double> revenue;
  std::optional<double> annualHostingCosts;
  std::optional<double> annualStaffCosts;
  std::optional<std::string> uptimeRequirements;
  std::optional<std::string> dataSensitivity;
  std::optional<std::string> frequencyOfDeployments;
  std::optional<bool> pii;
  std::optional<bool> legalHolds;
  std::optional<bool> cots;
  std::optional<bool> sourceCodeControlled;
  std::optional<bool> continuousDelivery;
  std::optional<bool> businessContinuityPlan;
  std::optional<bool> canRunOnLinux;
  std::optional<std::string> endOfSupportDate;
  std::optional<Environment> environment;
  std::optional<std::uint64_t> environmentID;
  std::vector<Json> tags;
  std::vector<std::string> sourceCodeLocation;
  std::vector<Server> servers;
  std::vector<DatabaseInstance> databaseInstances;
  std::optional<ApplicationCodeData> code;
  std::vector<AppUrl> urls;
  Json businessOwner;  // any
  std::optional<std::uint64_t> businessOwnerID;
  Json technicalLead;  // any
  std::optional<std::uint64_t> technicalLeadID;
};

struct ApplicationsSyncRequest {
  std::vector<App> apps;
};
struct ServersSyncRequest {
  std::vector<Server> servers;
};
struct DatabasesSyncRequest {
  std::vector<DatabaseInstance> databaseInstances;
};

struct NmapPortService {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::map<std::string, std::string> cves;  // left out when empty
};
struct NmapPort {
  std::optional<std::uint64_t> port;
  std::optional<std::string> protocol;
  std::optional<std::string> status;
  std::optional<NmapPortService> service;
};
struct NmapHost {
  std::optional<std::string> ipAddr;
  std::optional<std::string> ptrRecord;
  std::vector<NmapPort> ports;
};
struct NmapOutput {
  std::vector<NmapHost> hosts;
};
struct NmapSyncRequest {
  NmapOutput nmapOutput;
};

/// Options of a custom field; all left out when empty, except the two times, always written
/// (the zero time when unset).
struct FieldOpts {
  Json options;
  TimeText createdAt;  // empty: the zero time
  TimeText updatedAt;
  Json fieldCategory;
  std::string unit;
  std::string aggregation;
  Json measurable;
  Json intendedType;
  std::string internalType;
  Json currencyID;
  Json iaas;
  Json paas;
  Json caas;
  std::string label;
  std::vector<Json> fieldOptions;
};

/// A custom field: id left out when 0, texts left out when empty, then the options at the same
/// level.
struct Field {
  std::uint64_t id = 0;
  std::string name;
  std::string modelType;
  std::string fieldType;
  FieldOpts opts;
};

struct FieldCreateRequest {
  Field field;
};

/// The kind of record a custom field belongs to.
enum class FieldsModelType : int { Apps = 0, Servers = 1, DatabaseInstances = 2, VirtualizationClusters = 3 };
/// "apps", "servers", "database_instances", "virtualization_clusters"; else "unknown model type N".
Result<std::string> modelTypeText(int modelType);
inline Result<std::string> modelTypeText(FieldsModelType t) { return modelTypeText(static_cast<int>(t)); }

/// An add-on of the workspace; every member always written.
struct Addon {
  std::uint64_t id = 0;
  std::string type;  // add_on_type
  std::uint64_t clientID = 0;
  std::string status;
  std::optional<std::string> azureSubscriptionID;  // null when absent
  std::string plan;
  TimeText createdAt;
  TimeText updatedAt;
};

// Analysis uploads.

struct AppAnalysisExecuteParams {
  std::optional<std::vector<std::string>> args;            // null when absent
  std::optional<std::map<std::string, std::string>> env;  // null when absent
};

struct AppAnalysisData {
  TimeText date;
  std::string category;
  std::string format;
  std::string tool;
  std::string toolVersion;
  /// In practice a JSON string holding the tool's result serialised as JSON.
  Json results;
  AppAnalysisExecuteParams executeParams;
};

struct AppAnalysisUploadRequest {
  AppAnalysisData analysis;
};

/// A log analysis upload: category logs, tool velka_logs, format json, the result document as
/// one JSON text, execute params both null.
AppAnalysisUploadRequest logAnalysisUpload(const TimeText& createdAt, std::string_view version,
                                           const Json& result);
/// A code analysis upload for analyser `analyzer` (cloc, scc, semgrep, velka or another):
/// category code, tool and format by the analyser, the artifact as JSON text (scc's wrapped
/// in {"data": ...}).
AppAnalysisUploadRequest codeAnalysisUpload(std::string_view analyzer, std::string_view toolVersion,
                                            const TimeText& completedAt, const Json& artifact,
                                            std::vector<std::string> args, std::map<std::string, std::string> env);

struct URLIPAddress {
  std::string fqdn;
  std::string ip;
  Json details;  // left out when null
};

struct URLTechnology {
  std::vector<std::string> categories;
  std::string name;
  std::string version;  // left out when empty
  /// "name version [cat1 cat2]\n".
  std::string str() const;
};

/// One analysed web address; every member written, empty lists as null.
struct URL {
  std::vector<URLIPAddress> ipAddresses;
  std::vector<URLTechnology> technologies;
  /// nullopt: written as null; present (even empty): written as an object.
  std::optional<std::map<std::string, std::vector<std::string>>> dns;
  std::string url;
};

struct URLsSyncRequest {
  std::vector<URL> urls;
};

struct DatabaseAnalyzerUser {
  std::uint64_t id = 0;
  std::string serviceName;
  std::string username;
  std::string password;
  bool termsAccepted = false;
  std::uint64_t userID = 0;
  std::uint64_t clientID = 0;
  std::string termsAcceptedByEmail;
  TimeText termsAcceptedDate;
  Json info;
  TimeText createdAt;
  TimeText updatedAt;
};

struct DatabaseAnalyzeRequest {
  std::int64_t databaseID = 0;  // dba_database_id
  std::int64_t serverID = 0;    // dba_server_id
};

struct DiscoverTechnology {
  std::vector<std::string> categories;
  std::optional<std::string> name;
  std::optional<std::string> version;
};
struct DiscoverIPAddress {
  std::optional<std::string> fqdn;
  std::optional<std::string> oldIP;
  std::optional<std::string> newIP;
};
struct DiscoverApplication {
  std::optional<std::string> url;
  std::vector<DiscoverTechnology> technologies;
  std::vector<DiscoverIPAddress> ipAddresses;
};
struct DiscoverRequest {
  std::vector<DiscoverApplication> applications;
};

// Encoding.
Json toJson(const Environment&);
Json toJson(const ServerCluster&);
Json toJson(const ProcessStat&);
Json toJson(const Server&);
Json toJson(const DatabaseInstance&);
Json toJson(const ApplicationCodeStats&);
Json toJson(const ApplicationCodeData&);
Json toJson(const App&);
Json toJson(const ApplicationsSyncRequest&);
Json toJson(const ServersSyncRequest&);
Json toJson(const DatabasesSyncRequest&);
Json toJson(const NmapPortService&);
Json toJson(const NmapPort&);
Json toJson(const NmapHost&);
Json toJson(const NmapOutput&);
Json toJson(const NmapSyncRequest&);
Json toJson(const Field&);
Json toJson(const FieldCreateRequest&);
Json toJson(const Addon&);
Json toJson(const AppAnalysisUploadRequest&);
Json toJson(const URLIPAddress&);
Json toJson(const URLTechnology&);
Json toJson(const URL&);
Json toJson(const URLsSyncRequest&);
Json toJson(const DatabaseAnalyzerUser&);
Json toJson(const DatabaseAnalyzeRequest&);
Json toJson(const DiscoverRequest&);

// Decoding (unknown keys ignored; `path` prefixes the Field of type errors).
Status fromJson(const Json&, Environment&, const std::string& path = "");
Status fromJson(const Json&, ServerCluster&, const std::string& path = "");
Status fromJson(const Json&, ProcessStat&, const std::string& path = "");
Status fromJson(const Json&, Server&, const std::string& path = "");
Status fromJson(const Json&, DatabaseInstance&, const std::string& path = "");
Status fromJson(const Json&, ApplicationCodeStats&, const std::string& path = "");
Status fromJson(const Json&, ApplicationCodeData&, const std::string& path = "");
Status fromJson(const Json&, AppUrl&, const std::string& path = "");
Status fromJson(const Json&, URLIPAddress&, const std::string& path = "");
Status fromJson(const Json&, URLTechnology&, const std::string& path = "");
Status fromJson(const Json&, URL&, const std::string& path = "");
Status fromJson(const Json&, App&, const std::string& path = "");
Status fromJson(const Json&, NmapPortService&, const std::string& path = "");
Status fromJson(const Json&, NmapPort&, const std::string& path = "");
Status fromJson(const Json&, NmapHost&, const std::string& path = "");
Status fromJson(const Json&, Field&, const std::string& path = "");
Status fromJson(const Json&, Addon&, const std::string& path = "");
Status fromJson(const Json&, DatabaseAnalyzerUser&, const std::string& path = "");

/// Decodes a JSON list of records ("[...]" or null); an UnmarshalTypeError otherwise.
template <typename T>
Status fromJsonList(const Json& j, std::vector<T>& out, const std::string& path = "");

}  // namespace velka::api
