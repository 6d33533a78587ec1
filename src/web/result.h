#pragma once
// The result of one analysed URL, its JSON form, the rows of the table output, and the reading of
// stored results (a stream of JSON objects mapping URLs to one result or a list of them).

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <string>
#include <vector>

#include "api/records.h"
#include "base/error.h"

namespace velka::io {
class Input;
}

namespace velka::web {

/// One analysed URL: the platform's record plus the errors of the analysis (never written).
struct Result {
  api::URL record;
  std::vector<Error> errors;
};

/// The result as JSON: ip_addresses, technologies, dns (keys sorted), url.
nlohmann::ordered_json toJson(const Result& result);

/// One indented JSON document {"<url>": <result>} with a final line feed, as the JSON output
/// writes it.
std::string jsonDocument(const Result& result);

using TableRow = std::array<std::string, 4>;

/// The rows of the table output: per URL (ascending), its address and record rows (CNAME first,
/// then by kind and value) and then its technology rows (by name); record rows only for results
/// with addresses; repeated rows once.
std::vector<TableRow> tableData(const std::vector<const Result*>& results);

/// Reads stored results: an optional byte-order mark, then JSON objects one after another until
/// the input ends or a closing brace or bracket comes next. Each object maps a URL to one record
/// or a list of records (any other value: none); each record gets its key as `url`. Fails on
/// input that is not such JSON.
velka::Result<std::vector<api::URL>> readStoredResults(io::Input& input);

}  // namespace velka::web
