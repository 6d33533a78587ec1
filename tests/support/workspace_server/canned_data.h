#pragma once
// The collections the test workspace answers with. They hold what trips up exporters and CSV
// writers: markup characters, non-ASCII text, nested lists and objects, nulls, large numbers.

#include <cstdint>
#include <string>
#include <string_view>

namespace velka::testing::canned {

inline constexpr std::string_view kApps =
    R"([{"id":1,"name":"Billing <core> & co","description":"Invoices, payments","total_users":120,)"
    R"("revenue":1234567,"pii":true,"cots":false,"tags":["finance","tier-1"],)"
    R"("environment":{"id":2,"name":"Production"},"custom_fields":{"owner":"Zoë","budget":2.5e-05},)"
    R"("business_owner":null},)"
    R"({"id":42,"name":"Intranet","description":"Line one\nline two","total_users":0,"tags":[],)"
    R"("urls":[{"url":"https://intranet.example.com"}],"custom_fields":{}}])";

inline constexpr std::string_view kDatabases =
    R"([{"id":7,"name":"orders-db","database_size_mb":20480,"database_path":"/var/lib/pgsql",)"
    R"("environment":{"id":2,"name":"Production"},"custom_fields":{"engine":"PostgreSQL"}},)"
    R"({"id":8,"name":"cache \"hot\"","database_size_mb":0,"description":" leading blank"}])";

inline constexpr std::string_view kServers =
    R"([{"id":11,"host_name":"web-01","fqdn":"web-01.example.com","cpu_count":4,"virtual":true,)"
    R"("ram_allocated_gb":16,"ip_addresses":["10.0.0.11","fe80::1"],"operating_system":"Debian",)"
    R"("process_stats":[{"name":"nginx","pid":1200,"memory_used_mb":35.5}],)"
    R"("created_at":"2024-01-02T03:04:05Z"},)"
    R"({"id":12,"host_name":"db-01","cpu_count":0,"virtual":false,"storage_used_gb":1000000.5}])";

inline constexpr std::string_view kMoveGroups =
    R"([{"id":3,"name":"Wave 1","applications":[1,42],"start_date":"2025-01-15"},)"
    R"({"id":4,"name":"Wave 2","applications":[]}])";

inline constexpr std::string_view kClusters =
    R"([{"id":21,"name":"esx-cluster-a","hosts":[{"host_name":"esx-01"},{"host_name":"esx-02"}],)"
    R"("cpu_count":96,"ram_gb":1536}])";

inline constexpr std::string_view kAddons =
    R"([{"id":1,"add_on_type":"database_analysis","client_id":5,"status":"active",)"
    R"("azure_subscription_id":null,"plan":"standard","created_at":"2024-03-04T05:06:07.5Z",)"
    R"("updated_at":"2024-03-04T05:06:07Z"}])";

/// The spreadsheet bytes of a collection: an OLE2 header, NULs and high bytes included.
inline std::string spreadsheet(std::string_view collection) {
  std::string out("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  out.append(std::string(8, '\0'));
  out += "velka test spreadsheet of ";
  out += collection;
  for (int i = 0; i < 512; ++i) out.push_back(static_cast<char>(i % 256));
  return out;
}

inline std::string app(std::uint64_t id) {
  if (id == 1) return R"({"id":1,"name":"Billing <core> & co","total_users":120,"pii":true})";
  return R"({"id":42,"name":"Intranet","total_users":0,"description":"Line one\nline two"})";
}

inline std::string fields(std::string_view model) {
  std::string m(model);
  return R"([{"id":100,"name":"owner","model_type":")" + m +
         R"(","field_type":"text","created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z"},)"
         R"({"id":101,"name":"tier","model_type":")" + m +
         R"(","field_type":"number","created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z"}])";
}

}  // namespace velka::testing::canned
