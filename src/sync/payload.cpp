#include "sync/payload.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "reader/json_reader.h"
#include "sync/transcode.h"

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
    if (kind.schema) {
      if (auto fast = transcodePayload(in, kind.member, *kind.schema)) return std::move(*fast);
    }
    Payload p;
    // The records' text is about as long as a file of them: room for it at once spares the
    // copies of a growing text.
    struct stat st_;
    if (in.fd() >= 0 && ::fstat(in.fd(), &st_) == 0 && S_ISREG(st_.st_mode)) {
      p.records.reserve(static_cast<std::size_t>(st_.st_size));
    }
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

std::string requestBody(const std::string& member, Payload&& payload) {
  // The records are by far the largest part: wrap them where they are instead of copying them.
  std::string body = std::move(payload.records);
  payload = Payload{};
  std::string head = "{\"" + member + "\":[";  // a fixed member name of the program, never input
  body.reserve(body.size() + head.size() + 3);
  body.insert(0, head);
  body += "]}";
  return body;
}

}  // namespace velka::sync
