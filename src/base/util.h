#pragma once
// Small stateless helpers: folders and files, JSON files, the curl rendering of HTTP requests
// for debug logs (with secrets redacted), named-group extraction, a reader that skips a
// byte-order mark, text wrapping and dates for weekly series.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velka::io {
class Input;
}
namespace velka::http {
struct Request;
}

namespace velka::util {

/// Kind of file-system errors; fields "Op" and "Path". Text "OP PATH: reason" as in
/// "open /x/y: no such file or directory".
inline constexpr std::string_view kPathError = "PathError";
/// The PathError for the operation on the path with the errno value.
Error pathError(std::string_view op, std::string_view path, int errnum);

/// Creates the folder that contains `path`, with missing ancestors, mode 0700. An existing
/// folder is fine.
Status makePath(std::string_view path);
/// makePath, then creates the file if missing (mode 0600) without truncating an existing one.
Status touchFile(std::string_view path);
/// Whether the path itself (symbolic links not followed) is a regular file / a folder; the
/// error when it cannot be examined (a missing path included).
Result<bool> isFile(std::string_view path);
Result<bool> isDir(std::string_view path);

/// The whole content of the file. PathErrors "open PATH: reason", "read PATH: reason"; a file
/// longer than `limit` bytes is the error "read PATH: larger than LIMIT bytes" (and is not read
/// further).
Result<std::string> readFile(std::string_view path, std::size_t limit = std::string::npos);

/// Reads the whole file and decodes it as JSON into `target`; the open, read or decode error.
Status jsonFileToObject(std::string_view path, nlohmann::ordered_json& target);
Status jsonFileToObject(std::string_view path, nlohmann::json& target);

/// The request as a curl command line: curl -X 'METHOD' [-d 'BODY'] -H 'Name: v1 v2'... 'URL'
/// (values in single quotes, a quote inside as '\''). A request whose body is multipart or has
/// a content type other than application/json is rendered as the summary
/// "USER-AGENT: METHOD URL". Never fails; the request is left as it was.
std::string requestAsCurl(const http::Request& request);
/// httpSanitize(requestAsCurl(request)): the form every debug log of a request uses.
std::string requestAsSafeCurl(const http::Request& request);
/// Replaces passwords in compact JSON ("password":"...") and bearer tokens in curl form
/// (Authorization: Bearer ...') by <REDACTED>.
std::string httpSanitize(std::string_view text);

/// The first match of the RE2 pattern in the text as a map from each named group's name
/// (blanks around it trimmed) to its text; nullopt when nothing matches or the pattern is
/// invalid.
std::optional<std::map<std::string, std::string>> extractGroup(std::string_view pattern, std::string_view text);

/// A buffered reader over `input` that yields the same bytes without a leading byte-order mark
/// (EF BB BF).
std::shared_ptr<io::Input> bomSkipper(std::shared_ptr<io::Input> input);

/// Width <= 0: the text unchanged. Otherwise the text with surrounding white space trimmed, cut
/// into pieces of `width` bytes joined by line feeds.
std::string hardWrap(std::string_view text, int width);
/// The text without empty lines: runs of line feeds become one, leading and trailing ones go.
std::string stripExtraLineBreaks(std::string_view text);

using Time = std::chrono::sys_seconds;
/// The calendar date of the instant in UTC, at 00:00:00 UTC.
Time onlyDate(Time time);
/// 00:00 (in the zone `utcOffset` east of UTC) of the Monday that begins ISO week `week` of ISO
/// year `year`, as an instant. Error when the year has no such week (weeks run from 1 to 52, or
/// 53 in long years).
Result<Time> firstDayOfISOWeek(int year, int week, std::chrono::seconds utcOffset = std::chrono::seconds(0));
/// The ISO year and week of a calendar day.
std::pair<int, int> isoWeek(std::chrono::sys_days day);

}  // namespace velka::util
