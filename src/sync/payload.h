#pragma once
// The sync payload of inventory documents. Each source's documents are read element by element
// and every record is turned into the JSON text it will be sent as right away, so only the
// outgoing text is kept, never a tree of all records. Custom field names and sample values are
// gathered on the way.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "reader/multi_reader.h"

namespace velka::sync {

/// One record as it will be sent.
struct EncodedRecord {
  /// The record's JSON text.
  std::string json;
  /// Its custom fields in their order: name and the JSON text of the value.
  std::vector<std::pair<std::string, std::string>> customFields;
};

/// Decodes one list element into the record type and encodes the record for sending (members
/// absent from the input stay absent; unknown members are dropped). Fails on a value of the
/// wrong type.
using RecordEncoder = std::function<Result<EncodedRecord>(nlohmann::ordered_json&& element)>;

/// The records of one source.
struct Payload {
  /// The records' JSON texts in document and list order, separated by commas.
  std::string records;
  std::size_t count = 0;
  /// Custom field name to the JSON text of its sample value; a later record's value wins.
  std::map<std::string, std::string> customFields;

  /// Appends another source's records after these; its custom field values win.
  void append(Payload&& other);
};

struct RecordSchema;

/// The kind of inventory document a sync command reads.
struct DocumentKind {
  /// The member holding the list of records ("servers").
  std::string member;
  /// The document's type, named in type errors ("ServersSyncRequest").
  std::string typeName;
  RecordEncoder encode;
  /// The record type for reading files straight into request text (sync/transcode.h); none
  /// reads every source with `encode`.
  const RecordSchema* schema = nullptr;
};

/// The decode operation of a source for reader::stream: skips a byte-order mark, reads every
/// document and gives the records of all of them. The first failure fails the whole source.
reader::Decode<Payload> payloadDecoder(DocumentKind kind);

/// The request body {"MEMBER":[records]}, made in the payload's own text (which it takes).
std::string requestBody(const std::string& member, Payload&& payload);

}  // namespace velka::sync
