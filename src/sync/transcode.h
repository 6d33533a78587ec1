#pragma once
// Inventory documents read straight from a file's text into the text of the request: each
// record is checked and written member by member as it is read, without a document tree and
// without the typed records of api/records.h. Only what the typed path (decode into a record,
// encode the record) gives exactly the same text for is taken; for anything else, a syntax or
// type error included, the reader gives up on the source so the typed path reads it and gives
// its result or error.

#include <optional>

#include "base/io.h"
#include "sync/payload.h"

namespace velka::sync {

/// A record type as the transcoder sees it (defined in transcode.cpp).
struct RecordSchema;

/// The schemas of the three inventory records.
const RecordSchema& appSchema();
const RecordSchema& serverSchema();
const RecordSchema& databaseInstanceSchema();

/// Reads every document of `in` (a leading byte-order mark skipped) and gives the records of
/// the lists named `member` as the typed path would. Nothing when `in` is not a regular file
/// or when the typed path must decide; the input's position is left where it was.
std::optional<Payload> transcodePayload(io::Input& in, std::string_view member, const RecordSchema& schema);

/// Counts the elements of the one JSON list (or null) at the start of `in`, checking each,
/// without keeping them. Nothing when `in` is not a regular file or the typed path must decide.
std::optional<std::size_t> countListElements(io::Input& in);

}  // namespace velka::sync
