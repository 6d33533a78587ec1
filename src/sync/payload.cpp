#include "sync/payload.h"

#include <nlohmann/json.hpp>

#include "reader/json_reader.h"

namespace velka::sync {

void Payload::append(Payload&& other) {
  if (other.count > 0) {
    if (count > 0) records += ',';
    if (records.empty()) {
      records = std::move(other.records);
    } else {
      records += other.records;
    }
    count += other.count;
  }
  for (auto& [name, value] : other.customFields) customFields[name] = std::move(value);
}

reader::Decode<Payload> payloadDecoder(DocumentKind kind) {
  return [kind = std::move(kind)](io::Input& in, std::string_view name) -> Result<Payload> {
    Payload p;
    auto st = reader::readElements(in, name, kind.member, kind.typeName, [&](nlohmann::ordered_json&& element) -> Status {
      auto rec = kind.encode(std::move(element));
      if (!rec) return fail(std::move(rec.error()));
      if (p.count++ > 0) p.records += ',';
      p.records += rec->json;
      for (auto& [field, value] : rec->customFields) p.customFields[field] = std::move(value);
      return {};
    });
    if (!st) return fail(std::move(st.error()));
    return p;
  };
}

std::string requestBody(const std::string& member, const Payload& payload) {
  std::string body;
  body.reserve(payload.records.size() + member.size() + 8);
  body += "{\"";
  body += member;  // a fixed member name of the program, never input
  body += "\":[";
  body += payload.records;
  body += "]}";
  return body;
}

}  // namespace velka::sync
