#include "api/records.h"

#include <cmath>
#include <limits>

#include "api/client.h"
#include "api/token.h"
#include "base/json.h"

namespace velka::api {
namespace {

// Go writes float64 values without a fraction when they have none; keep whole numbers as
// integers so they print the same way.
Json number(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) return static_cast<std::int64_t>(v);
  return v;
}

// ---- writing ----

struct W {
  Json j = Json::object();
  void opt(const char* k, const std::optional<std::string>& v) {
    if (v) j[k] = *v;
  }
  void opt(const char* k, const std::optional<double>& v) {
    if (v) j[k] = number(*v);
  }
  void opt(const char* k, const std::optional<std::uint64_t>& v) {
    if (v) j[k] = *v;
  }
  void opt(const char* k, const std::optional<std::int64_t>& v) {
    if (v) j[k] = *v;
  }
  void opt(const char* k, const std::optional<int>& v) {
    if (v) j[k] = *v;
  }
  void opt(const char* k, const std::optional<bool>& v) {
    if (v) j[k] = *v;
  }
  template <typename R>
  void rec(const char* k, const std::optional<R>& v) {
    if (v) j[k] = toJson(*v);
  }
  void any(const char* k, const Json& v) {
    if (!v.is_null()) j[k] = v;
  }
  void fields(const char* k, const CustomFields& v) {
    if (v.empty()) return;
    Json o = Json::object();
    for (auto& [name, value] : v) o[name] = value;
    j[k] = std::move(o);
  }
  template <typename R>
  void list(const char* k, const std::vector<R>& v) {  // omitted when empty
    if (v.empty()) return;
    Json a = Json::array();
    for (auto& x : v) a.push_back(toJson(x));
    j[k] = std::move(a);
  }
  void anyList(const char* k, const std::vector<Json>& v) {
    if (!v.empty()) j[k] = v;
  }
  void texts(const char* k, const std::vector<std::string>& v) {
    if (!v.empty()) j[k] = v;
  }
  void text(const char* k, const std::string& v) {  // omitted when empty
    if (!v.empty()) j[k] = v;
  }
};

template <typename R>
Json listOrEmpty(const std::vector<R>& v) {
  Json a = Json::array();
  for (auto& x : v) a.push_back(toJson(x));
  return a;
}

template <typename R>
Json listOrNull(const std::vector<R>& v) {
  if (v.empty()) return nullptr;
  return listOrEmpty(v);
}

// ---- reading ----

std::string kindOf(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "null";
  }
}

std::string join(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

Status typeError(const std::string& path, const Json& v, std::string_view type) {
  std::string value = kindOf(v);
  if (v.is_number()) value += " " + v.dump();
  Error e = unmarshalTypeError(path, kindOf(v), type);
  return fail(std::move(e));
}

Status read(const Json& v, std::string& out, const std::string& p) {
  if (!v.is_string()) return typeError(p, v, "string");
  out = v.get<std::string>();
  return {};
}
Status read(const Json& v, bool& out, const std::string& p) {
  if (!v.is_boolean()) return typeError(p, v, "bool");
  out = v.get<bool>();
  return {};
}
Status read(const Json& v, double& out, const std::string& p) {
  if (!v.is_number()) return typeError(p, v, "float64");
  out = v.get<double>();
  return {};
}
Status read(const Json& v, std::uint64_t& out, const std::string& p) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return {};
  }
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(v.get<std::int64_t>());
    return {};
  }
  return typeError(p, v, "uint64");
}
Status read(const Json& v, std::int64_t& out, const std::string& p) {
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return {};
  }
  return typeError(p, v, "int64");
}
Status read(const Json& v, int& out, const std::string& p) {
  if ((v.is_number_integer() || v.is_number_unsigned()) && v.get<std::int64_t>() >= std::numeric_limits<int>::min() &&
      v.get<std::int64_t>() <= std::numeric_limits<int>::max() && !(v.is_number_unsigned() && v.get<std::uint64_t>() > 0x7fffffffu)) {
    out = static_cast<int>(v.get<std::int64_t>());
    return {};
  }
  return typeError(p, v, "int");
}
Status read(const Json& v, Json& out, const std::string&) {
  out = v;
  return {};
}
template <typename R>
auto read(const Json& v, R& out, const std::string& p) -> decltype(fromJson(v, out, p)) {
  return fromJson(v, out, p);
}
template <typename T>
Status read(const Json& v, std::optional<T>& out, const std::string& p) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto s = read(v, value, p); !s) return s;
  out = std::move(value);
  return {};
}
template <typename T>
Status read(const Json& v, std::vector<T>& out, const std::string& p) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_array()) return typeError(p, v, "array");
  out.clear();
  out.reserve(v.size());
  for (auto& e : v) {
    T value{};
    if (auto s = read(e, value, p); !s) return s;
    out.push_back(std::move(value));
  }
  return {};
}
template <typename T>
Status read(const Json& v, std::map<std::string, T>& out, const std::string& p) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_object()) return typeError(p, v, "object");
  out.clear();
  for (auto& [k, e] : v.items()) {
    T value{};
    if (auto s = read(e, value, join(p, k)); !s) return s;
    out.emplace(k, std::move(value));
  }
  return {};
}

Status readTime(const Json& v, TimeText& out, const std::string& p) {
  if (!v.is_string()) return typeError(p, v, "time.Time");
  auto t = parseTime(v.get<std::string>());
  if (!t) return fail(t.error());
  out = v.get<std::string>();
  return {};
}
Status readTime(const Json& v, std::optional<TimeText>& out, const std::string& p) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  TimeText t;
  if (auto s = readTime(v, t, p); !s) return s;
  out = t;
  return {};
}

// Reads the members of one object.
struct R {
  const Json& j;
  const std::string& path;
  Status st{};
  bool object() {
    if (j.is_object()) return true;
    st = typeError(path, j, "object");
    return false;
  }
  template <typename T>
  R& operator()(const char* key, T& out) {
    if (!st) return *this;
    auto it = j.find(key);
    if (it != j.end()) st = read(*it, out, join(path, key));
    return *this;
  }
  template <typename T>
  R& time(const char* key, T& out) {
    if (!st) return *this;
    auto it = j.find(key);
    if (it != j.end()) st = readTime(*it, out, join(path, key));
    return *this;
  }
};

}  // namespace

Result<std::string> modelTypeText(int t) {
  switch (t) {
    case 0: return std::string("apps");
    case 1: return std::string("servers");
    case 2: return std::string("database_instances");
    case 3: return std::string("virtualization_clusters");
    default: return fail("unknown model type " + std::to_string(t));
  }
}

Json toJson(const Environment& v) {
  W w;
  w.opt("id", v.id);
  w.opt("name", v.name);
  w.opt("created_at", v.createdAt);
  w.opt("updated_at", v.updatedAt);
  return w.j;
}

Json toJson(const ServerCluster& v) {
  W w;
  w.opt("host_name", v.hostName);
  return w.j;
}

Json toJson(const ProcessStat& v) {
  W w;
  w.opt("name", v.name);
  w.opt("user", v.user);
  w.opt("max_memory_used_mb", v.maxMemoryUsedMb);
  w.opt("memory_used_mb", v.memoryUsedMb);
  w.opt("total_alive_time", v.totalAliveTime);
  w.opt("path", v.path);
  w.opt("pid", v.pid);
  w.opt("ppid", v.ppid);
  return w.j;
}

Json toJson(const Server& v) {
  W w;
  w.opt("assigned_id", v.assignedID);
  w.opt("cpu_count", v.cpuCount);
  w.opt("cpu_name", v.cpuName);
  w.rec("cluster", v.cluster);
  w.opt("cluster_id", v.clusterID);
  w.opt("created_at", v.createdAt);
  w.fields("custom_fields", v.customFields);
  w.opt("description", v.description);
  w.rec("environment", v.environment);
  w.opt("environment_id", v.environmentID);
  w.opt("fqdn", v.fqdn);
  w.opt("host_name", v.hostName);
  w.opt("id", v.id);
  w.any("ip_addresses", v.ipAddresses);
  w.opt("move_group_id", v.moveGroupID);
  w.opt("operating_system", v.operatingSystem);
  w.opt("operating_system_version", v.operatingSystemVersion);
  w.list("process_stats", v.processStats);
  w.opt("ram_allocated_gb", v.ramAllocatedGb);
  w.opt("ram_used_gb", v.ramUsedGb);
  w.opt("role", v.role);
  w.opt("storage_allocated_gb", v.storageAllocatedGb);
  w.opt("storage_used_gb", v.storageUsedGb);
  w.opt("updated_at", v.updatedAt);
  w.opt("virtual", v.isVirtual);
  w.any("virtualization_cluster_id", v.virtualizationClusterID);
  w.opt("zone", v.zone);
  return w.j;
}

Json toJson(const DatabaseInstance& v) {
  W w;
  w.opt("name", v.name);
  w.opt("description", v.description);
  w.fields("custom_fields", v.customFields);
  w.opt("database_path", v.databasePath);
  w.opt("database_size_mb", v.databaseSizeMb);
  w.rec("environment", v.environment);
  w.opt("environment_id", v.environmentID);
  return w.j;
}

Json toJson(const ApplicationCodeStats& v) {
  return Json{{"name", v.name},
              {"total_files", v.totalFiles},
              {"blank_lines", v.blankLines},
              {"comment_lines", v.commentLines},
              {"code_lines", v.codeLines},
              {"bytes", v.bytes},
              {"code_bytes", v.codeBytes},
              {"total_lines", v.totalLines},
              {"complexity", number(v.complexity)},
              {"weighted_complexity", number(v.weightedComplexity)}};
}

Json toJson(const ApplicationCodeData& v) {
  Json j = Json::object();
  j["stats"] = v.stats ? toJson(*v.stats) : Json(nullptr);
  j["results"] = v.results;
  return j;
}

Json toJson(const App& v) {
  W w;
  w.opt("name", v.name);
  w.opt("description", v.description);
  w.fields("custom_fields", v.customFields);
  w.opt("total_users", v.totalUsers);
  w.opt("revenue", v.revenue);
  w.opt("annual_hosting_costs", v.annualHostingCosts);
  w.opt("annual_staff_costs", v.annualStaffCosts);
  w.opt("uptime_requirements", v.uptimeRequirements);
  w.opt("data_sensitivity", v.dataSensitivity);
  w.opt("frequency_of_deployments", v.frequencyOfDeployments);
  w.opt("pii", v.pii);
  w.opt("legal_holds", v.legalHolds);
  w.opt("cots", v.cots);
  w.opt("source_code_controlled", v.sourceCodeControlled);
  w.opt("continuous_delivery", v.continuousDelivery);
  w.opt("business_continuity_plan", v.businessContinuityPlan);
  w.opt("can_run_on_linux", v.canRunOnLinux);
  w.opt("end_of_support_date", v.endOfSupportDate);
  w.rec("environment", v.environment);
  w.opt("environment_id", v.environmentID);
  w.anyList("tags", v.tags);
  w.texts("source_code_location", v.sourceCodeLocation);
  w.list("servers", v.servers);
  w.list("database_instances", v.databaseInstances);
  w.rec("code", v.code);
  if (!v.urls.empty()) {
    Json a = Json::array();
    for (auto& u : v.urls) a.push_back(Json{{"url", u.url}});
    w.j["urls"] = std::move(a);
  }
  w.any("business_owner", v.businessOwner);
  w.opt("business_owner_id", v.businessOwnerID);
  w.any("technical_lead", v.technicalLead);
  w.opt("technical_lead_id", v.technicalLeadID);
  return w.j;
}

Json toJson(const ApplicationsSyncRequest& v) { return Json{{"apps", listOrEmpty(v.apps)}}; }
Json toJson(const ServersSyncRequest& v) { return Json{{"servers", listOrEmpty(v.servers)}}; }
Json toJson(const DatabasesSyncRequest& v) { return Json{{"database_instances", listOrEmpty(v.databaseInstances)}}; }

Json toJson(const NmapPortService& v) {
  W w;
  w.opt("name", v.name);
  w.opt("version", v.version);
  if (!v.cves.empty()) {
    Json o = Json::object();
    for (auto& [k, x] : v.cves) o[k] = x;
    w.j["cves"] = std::move(o);
  }
  return w.j;
}

Json toJson(const NmapPort& v) {
  W w;
  w.opt("port", v.port);
  w.opt("protocol", v.protocol);
  w.opt("status", v.status);
  w.rec("service", v.service);
  return w.j;
}

Json toJson(const NmapHost& v) {
  W w;
  w.opt("ip_address", v.ipAddr);
  w.opt("ptr_record", v.ptrRecord);
  w.list("ports", v.ports);
  return w.j;
}

Json toJson(const NmapOutput& v) {
  W w;
  w.list("hosts", v.hosts);
  return w.j;
}

Json toJson(const NmapSyncRequest& v) { return Json{{"nmap_output", toJson(v.nmapOutput)}}; }

Json toJson(const Field& v) {
  W w;
  if (v.id != 0) w.j["id"] = v.id;
  w.text("name", v.name);
  w.text("model_type", v.modelType);
  w.text("field_type", v.fieldType);
  const FieldOpts& o = v.opts;
  w.any("options", o.options);
  w.j["created_at"] = o.createdAt.empty() ? std::string(kZeroTime) : o.createdAt;
  w.j["updated_at"] = o.updatedAt.empty() ? std::string(kZeroTime) : o.updatedAt;
  w.any("field_category", o.fieldCategory);
  w.text("unit", o.unit);
  w.text("aggregation", o.aggregation);
  w.any("measurable", o.measurable);
  w.any("intended_type", o.intendedType);
  w.text("internal_type", o.internalType);
  w.any("currency_id", o.currencyID);
  w.any("iaas", o.iaas);
  w.any("paas", o.paas);
  w.any("caas", o.caas);
  w.text("label", o.label);
  w.anyList("field_options", o.fieldOptions);
  return w.j;
}

Json toJson(const FieldCreateRequest& v) { return Json{{"field", toJson(v.field)}}; }

Json toJson(const Addon& v) {
  return Json{{"id", v.id},
              {"add_on_type", v.type},
              {"client_id", v.clientID},
              {"status", v.status},
              {"azure_subscription_id", v.azureSubscriptionID ? Json(*v.azureSubscriptionID) : Json(nullptr)},
              {"plan", v.plan},
              {"created_at", v.createdAt.empty() ? std::string(kZeroTime) : v.createdAt},
              {"updated_at", v.updatedAt.empty() ? std::string(kZeroTime) : v.updatedAt}};
}

Json toJson(const AppAnalysisUploadRequest& v) {
  const AppAnalysisData& a = v.analysis;
  Json params = Json::object();
  params["args"] = a.executeParams.args ? Json(*a.executeParams.args) : Json(nullptr);
  if (a.executeParams.env) {
    Json env = Json::object();
    for (auto& [k, x] : *a.executeParams.env) env[k] = x;
    params["env"] = std::move(env);
  } else {
    params["env"] = nullptr;
  }
  Json data = Json::object();
  data["date"] = a.date.empty() ? std::string(kZeroTime) : a.date;
  data["category"] = a.category;
  data["format"] = a.format;
  data["tool"] = a.tool;
  data["tool_version"] = a.toolVersion;
  data["results"] = a.results;
  data["execute_params"] = std::move(params);
  return Json{{"analysis", std::move(data)}};
}

AppAnalysisUploadRequest logAnalysisUpload(const TimeText& createdAt, std::string_view version, const Json& result) {
  AppAnalysisUploadRequest r;
  r.analysis.date = createdAt;
  r.analysis.category = "logs";
  r.analysis.format = "json";
  r.analysis.tool = "velka_logs";
  r.analysis.toolVersion = std::string(version);
  r.analysis.results = json::encode(result);
  return r;
}

AppAnalysisUploadRequest codeAnalysisUpload(std::string_view analyzer, std::string_view toolVersion,
                                            const TimeText& completedAt, const Json& artifact,
                                            std::vector<std::string> args, std::map<std::string, std::string> env) {
  AppAnalysisUploadRequest r;
  auto& a = r.analysis;
  a.date = completedAt;
  a.category = "code";
  a.toolVersion = std::string(toolVersion);
  if (analyzer == "cloc") {
    a.tool = "cloc";
    a.format = "cloc_json";
  } else if (analyzer == "scc") {
    a.tool = "scc";
    a.format = "scc_json";
  } else if (analyzer == "semgrep") {
    a.tool = "semgrep";
    a.format = "semgrep_json";
  } else if (analyzer == "velka") {
    a.tool = "velka_code";
    a.format = "json";
  } else {
    a.tool = "other_tool";
    a.format = "other_format";
  }
  a.results = analyzer == "scc" ? json::encode(Json{{"data", artifact}}) : json::encode(artifact);
  a.executeParams.args = std::move(args);
  a.executeParams.env = std::move(env);
  return r;
}

Json toJson(const URLIPAddress& v) {
  Json j = Json{{"fqdn", v.fqdn}, {"ip", v.ip}};
  if (!v.details.is_null()) j["details"] = v.details;
  return j;
}

Json toJson(const URLTechnology& v) {
  Json j = Json::object();
  j["categories"] = v.categories.empty() ? Json(nullptr) : Json(v.categories);
  j["name"] = v.name;
  if (!v.version.empty()) j["version"] = v.version;
  return j;
}

std::string URLTechnology::str() const {
  std::string out = name + " " + version + " [";
  for (std::size_t i = 0; i < categories.size(); ++i) {
    if (i) out += ' ';
    out += categories[i];
  }
  return out + "]\n";
}

Json toJson(const URL& v) {
  Json j = Json::object();
  j["ip_addresses"] = listOrNull(v.ipAddresses);
  j["technologies"] = listOrNull(v.technologies);
  if (!v.dns) {
    j["dns"] = nullptr;
  } else {
    Json d = Json::object();
    for (auto& [k, x] : *v.dns) d[k] = x.empty() ? Json(nullptr) : Json(x);
    j["dns"] = std::move(d);
  }
  j["url"] = v.url;
  return j;
}

Json toJson(const URLsSyncRequest& v) { return Json{{"urls", listOrNull(v.urls)}}; }

Json toJson(const DatabaseAnalyzerUser& v) {
  return Json{{"id", v.id},
              {"service_name", v.serviceName},
              {"username", v.username},
              {"password", v.password},
              {"terms_accepted", v.termsAccepted},
              {"user_id", v.userID},
              {"client_id", v.clientID},
              {"terms_accepted_by_email", v.termsAcceptedByEmail},
              {"terms_accepted_date", v.termsAcceptedDate.empty() ? std::string(kZeroTime) : v.termsAcceptedDate},
              {"info", v.info},
              {"created_at", v.createdAt.empty() ? std::string(kZeroTime) : v.createdAt},
              {"updated_at", v.updatedAt.empty() ? std::string(kZeroTime) : v.updatedAt}};
}

Json toJson(const DatabaseAnalyzeRequest& v) {
  return Json{{"dba_database_id", v.databaseID}, {"dba_server_id", v.serverID}};
}

Json toJson(const DiscoverRequest& v) {
  Json apps = Json::array();
  for (auto& a : v.applications) {
    W w;
    w.opt("url", a.url);
    if (!a.technologies.empty()) {
      Json ts = Json::array();
      for (auto& t : a.technologies) {
        W tw;
        tw.texts("categories", t.categories);
        tw.opt("name", t.name);
        tw.opt("version", t.version);
        ts.push_back(tw.j);
      }
      w.j["technologies"] = std::move(ts);
    }
    if (!a.ipAddresses.empty()) {
      Json is = Json::array();
      for (auto& i : a.ipAddresses) {
        W iw;
        iw.opt("fqdn", i.fqdn);
        iw.opt("old_ip", i.oldIP);
        iw.opt("new_ip", i.newIP);
        is.push_back(iw.j);
      }
      w.j["ip_addresses"] = std::move(is);
    }
    apps.push_back(w.j);
  }
  return Json{{"applications", std::move(apps)}};
}

// ---- decoding ----

Status fromJson(const Json& j, Environment& v, const std::string& p) {
  R r{j, p};
  if (!r.object()) return r.st;
  r("id", v.id)("name", v.name).time("created_at", v.createdAt).time("updated_at", v.updatedAt);
  return r.st;
}

Status fromJson(const Json& j, ServerCluster& v, const std::string& p) {
  R r{j, p};
  if (!r.object()) return r.st;
  r("host_name", v.hostName);
  return r.st;
}

Status fromJson(const Json& j, ProcessStat& v, const std::string& p) {
  R r{j, p};
  if (!r.object()) return r.st;
  r("name", v.name)("user", v.user)("max_memory_used_mb", v.maxMemoryUsedMb)("memory_used_mb", v.memoryUsedMb)(
      "total_alive_time", v.totalAliveTime)("path", v.path)("pid", v.pid)("ppid", v.ppid);
  return r.st;
}

Status fromJson(const Json& j, Server& v, const std::string& p) {
  R r{j, p};
  if (!r.object()) return r.st;
  r("assigned_id", v.assignedID)("cpu_count", v.cpuCount)("cpu_name", v.cpuName)("cluster", v.cluster)(
       "cluster_id", v.clusterID)
      .time("created_at", v.createdAt)("custom_fields", v.customFields)("description", v.description)(
          "environment", v.environment)("environment_id", v.environmentID)("fqdn", v.fqdn)("host_name", v.hostName)(
          "id", v.id)("ip_addresses", v.ipAddresses)("move_group_id", v.moveGroupID)(
          "operating_system", v.operatingSystem)("operating_system_version", v.operatingSystemVersion)(
          "process_stats", v.processStats)("ram_allocated_gb", v.ramAllocatedGb)("ram_used_gb", v.ramUsedGb)(
          "role", v.role)("storage_allocated_gb", v.storageAllocatedGb)("storage_used_gb", v.storageUsedGb)
      .time("updated_at", v.updatedAt)("virtual", v.isVirtual)(
          "virtualization_cluster_id", v.virtualizationClusterID)("zone", v.zone);
  return r.st;
}

Status fromJson(const Json& j, DatabaseInstance& v, const std::string& p) {
  R r{j, p};
  if (!r.object()) return r.st;
  r("name", v.name)("description", v.description)("custom_fields", v.customFields)("database_path", v.databasePath)(
      "database_size_mb", v.databaseSizeMb)("environment", v.environment)("environment_id", v.environmentID);
  return r.st;
}

Status fromJson(const Json& j, ApplicationCodeStats& v, const std::string& p) {
  R r{j, p};
  if (!r.object()) return r.st;
  r("name", v.name)("total_files", v.totalFiles)("blank_lines", v.blankLines)("comment_lines", v.commentLines)(
      "code_lines", v.codeLines)("bytes", v.bytes)("code_bytes", v.codeBytes)("total_lines", v.totalLines)(
      "complexity", v.complexity)("weighted_complexity", v.weightedComplexity);
  return r.st;
}

Status fromJson(const Json& j, ApplicationCodeData& v, const std::string& p) {
  R r{j, p};
  if (!r.object()) return r.st;
  r("stats", v.stats)("results", v.results);
  return r.st;
}

Status fromJson(const Json& j, AppUrl& v, const std::string& p) {
  R r{j, p};
  if (!r.object()) return r.st;
  r("url", v.url);
  return r.st;
}

Status fromJson(const Json& j, URLIPAddress& v, const std::string& p) {
  R r{j, p};
  if (!r.object()) return r.st;
  r("fqdn", v.fqdn)("ip", v.ip)("details", v.details);
  return r.st;
}

Status fromJson(const Json& j, URLTechnology& v, const std::string& p) {
  R r{j, p};
  if (!r.object()) return r.st;
  r("categories", v.categories)("name", v.name)("version", v.version);
  return r.st;
}

Status fromJson(const Json& j, URL& v, const std::string& p) {
  R r{j, p};
  if (!r.object()) return r.st;
  r("ip_addresses", v.ipAddresses)("technologies", v.technologies)("url", v.url);
  if (auto it = j.find("dns"); r.st && it != j.end()) {
    if (it->is_null()) {
      v.dns.reset();
    } else {
      std::map<std::string, std::vector<std::string>> dns;
      r.st = read(*it, dns, join(p, "dns"));
      v.dns = std::move(dns);
    }
  }
  return r.st;
}

Status fromJson(const Json& j, App& v, const std::string& p) {
  R r{j, p};
  if (!r.object()) return r.st;
  r("name", v.name)("description", v.description)("custom_fields", v.customFields)("total_users", v.totalUsers)(
      "revenue", v.revenue)("annual_hosting_costs", v.annualHostingCosts)("annual_staff_costs", v.annualStaffCosts)(
      "uptime_requirements", v.uptimeRequirements)("data_sensitivity", v.dataSensitivity)(
      "frequency_of_deployments", v.frequencyOfDeployments)("pii", v.pii)("legal_holds", v.legalHolds)("cots", v.cots)(
      "source_code_controlled", v.sourceCodeControlled)("continuous_delivery", v.continuousDelivery)(
      "business_continuity_plan", v.businessContinuityPlan)("can_run_on_linux", v.canRunOnLinux)(
      "end_of_support_date", v.endOfSupportDate)("environment", v.environment)("environment_id", v.environmentID)(
      "tags", v.tags)("source_code_location", v.sourceCodeLocation)("servers", v.servers)(
      "database_instances", v.databaseInstances)("code", v.code)("urls", v.urls)("business_owner", v.businessOwner)(
      "business_owner_id", v.businessOwnerID)("technical_lead", v.technicalLead)("technical_lead_id", v.technicalLeadID);
  return r.st;
}

Status fromJson(const Json& j, NmapPortService& v, const std::string& p) {
  R r{j, p};
  if (!r.object()) return r.st;
  r("name", v.name)("version", v.version)("cves", v.cves);
  return r.st;
}

Status fromJson(const Json& j, NmapPort& v, const std::string& p) {
  R r{j, p};
  if (!r.object()) return r.st;
  r("port", v.port)("protocol", v.protocol)("status", v.status)("service", v.service);
  return r.st;
}

Status fromJson(const Json& j, NmapHost& v, const std::string& p) {
  R r{j, p};
  if (!r.object()) return r.st;
  r("ip_address", v.ipAddr)("ptr_record", v.ptrRecord)("ports", v.ports);
  return r.st;
}

Status fromJson(const Json& j, Field& v, const std::string& p) {
  R r{j, p};
  if (!r.object()) return r.st;
  FieldOpts& o = v.opts;
  r("id", v.id)("name", v.name)("model_type", v.modelType)("field_type", v.fieldType)("options", o.options)
      .time("created_at", o.createdAt)
      .time("updated_at", o.updatedAt)("field_category", o.fieldCategory)("unit", o.unit)(
          "aggregation", o.aggregation)("measurable", o.measurable)("intended_type", o.intendedType)(
          "internal_type", o.internalType)("currency_id", o.currencyID)("iaas", o.iaas)("paas", o.paas)(
          "caas", o.caas)("label", o.label)("field_options", o.fieldOptions);
  return r.st;
}

Status fromJson(const Json& j, Addon& v, const std::string& p) {
  R r{j, p};
  if (!r.object()) return r.st;
  r("id", v.id)("add_on_type", v.type)("client_id", v.clientID)("status", v.status)(
      "azure_subscription_id", v.azureSubscriptionID)("plan", v.plan)
      .time("created_at", v.createdAt)
      .time("updated_at", v.updatedAt);
  return r.st;
}

Status fromJson(const Json& j, DatabaseAnalyzerUser& v, const std::string& p) {
  R r{j, p};
  if (!r.object()) return r.st;
  r("id", v.id)("service_name", v.serviceName)("username", v.username)("password", v.password)(
      "terms_accepted", v.termsAccepted)("user_id", v.userID)("client_id", v.clientID)(
      "terms_accepted_by_email", v.termsAcceptedByEmail)
      .time("terms_accepted_date", v.termsAcceptedDate)("info", v.info)
      .time("created_at", v.createdAt)
      .time("updated_at", v.updatedAt);
  return r.st;
}

template <typename T>
Status fromJsonList(const Json& j, std::vector<T>& out, const std::string& path) {
  return read(j, out, path);
}

template Status fromJsonList(const Json&, std::vector<Server>&, const std::string&);
template Status fromJsonList(const Json&, std::vector<App>&, const std::string&);
template Status fromJsonList(const Json&, std::vector<DatabaseInstance>&, const std::string&);
template Status fromJsonList(const Json&, std::vector<Field>&, const std::string&);
template Status fromJsonList(const Json&, std::vector<Addon>&, const std::string&);
template Status fromJsonList(const Json&, std::vector<NmapHost>&, const std::string&);

}  // namespace velka::api
