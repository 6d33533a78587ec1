#pragma once
// The migVisor probe of one database, run in the database-analyzer container, and the two
// checks that explain a failure: the network check before the probe and the login test with
// the database's own client library after a failed probe.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/config.h"
#include "docker/docker.h"

namespace velka::db {

/// The database-analyzer image's repository and the tag used unless the process sets another.
inline constexpr std::string_view kAnalyzerRepository = "velka-db-analyzer";
inline constexpr std::string_view kDefaultAnalyzerTag = "v3.1.6";

/// The image as in effect now: the registry prefix (VELKA_IMAGE_REGISTRY or the build's),
/// repository and the process-wide tag.
docker::Image analyzerImage();
/// The image with the tag in effect when the program started (what backups save).
docker::Image defaultAnalyzerImage();
/// Replaces the process-wide tag (--docker-tag); an empty text restores the default.
void setAnalyzerTag(std::string tag);

/// Kind of the error that explains failing databases. Its text is, per id,
/// "diagnosis error: database id=ID, err=TEXT\n"; fields none (the map is the error list).
inline constexpr std::string_view kDiagnosisError = "DiagnosisError";
/// A DiagnosisError for one database.
Error diagnosisError(std::uint64_t id, const Error& cause);
/// A DiagnosisError for several databases.
Error diagnosisError(const std::map<std::uint64_t, Error>& errors);

/// The regular expression of the archive name in the probe's log.
inline constexpr std::string_view kArchivePattern = R"(migVisor_scan_[0-9A-Za-z\-@]*\.zip)";
/// The archive name in one log line (the first match); empty when it names none.
std::string archiveInLine(std::string_view line);
/// The archive named by the last of the log lines that name one; empty when none does.
std::string archiveFromLog(const std::vector<std::string>& lines);

/// Refuses "localhost" (the probe runs in a container, where it is the container itself), then
/// opens and closes a TCP connection to host:port within 15 seconds (the bound is a parameter
/// for tests). A DiagnosisError for the id on failure.
Status checkDBNetworkConn(std::uint64_t id, const std::string& host, const std::string& port,
                          std::chrono::milliseconds timeout = std::chrono::seconds(15));

/// The login test after a failed probe: connect with the engine's own client library. Always
/// a DiagnosisError for the id: the driver's error, or `probeError` when the login works.
Error runDbDiagnosis(std::uint64_t id, std::string_view engine, const DBAttributes& attributes,
                     const Error& probeError);

}  // namespace velka::db
