#include "sync/documents.h"

#include <nlohmann/json.hpp>

#include "api/records.h"
#include "base/json.h"
#include "sync/transcode.h"

namespace velka::sync {

namespace {

// Decodes the element into a record of type R and encodes it as it will be sent. A null
// element is an empty record, as the platform's own decoder treats it.
template <typename R>
RecordEncoder encoder(std::string member) {
  return [member = std::move(member)](nlohmann::ordered_json&& element) -> Result<EncodedRecord> {
    R record;
    if (!element.is_null()) {
      if (auto st = api::fromJson(element, record, member); !st) return fail(std::move(st.error()));
    }
    EncodedRecord out;
    out.json = json::encode(api::toJson(record));
    for (const auto& [name, value] : record.customFields) out.customFields.emplace_back(name, json::encode(value));
    return out;
  };
}

}  // namespace

DocumentKind appsDocument() { return {"apps", "ApplicationsSyncRequest", encoder<api::App>("apps"), &appSchema()}; }
DocumentKind serversDocument() {
  return {"servers", "ServersSyncRequest", encoder<api::Server>("servers"), &serverSchema()};
}
DocumentKind databasesDocument() {
  return {"database_instances", "DatabasesSyncRequest", encoder<api::DatabaseInstance>("database_instances"),
          &databaseInstanceSchema()};
}

}  // namespace velka::sync
