#pragma once
// The program's only door to the local container engine (Docker Engine API over the engine's
// Unix socket, or tcp:// with optional TLS). Free functions take an image or a container ID and
// a Context; every failure is logged here once, with context, and returned classified into the
// error kinds below (see checkApiError), so callers add no second log entry.
//
// One engine client per process, made on first use from DOCKER_HOST (default
// unix:///var/run/docker.sock), DOCKER_API_VERSION (fixes the API version; otherwise it is
// negotiated with the engine), DOCKER_CERT_PATH and DOCKER_TLS_VERIFY.
//
// Every operation whose context ends returns the context's error (Context::err()). Streams are
// never held whole: pull progress and load answers are drained as they arrive, image exports
// go straight to the sink, imports are read from the source in chunks, container logs are
// split into lines as they come.
//
// A container's life: create (a kill-and-remove is registered with the shutdown handler, so an
// interrupted program leaves no container running), start, wait, remove. execute() runs that
// whole cycle.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "base/error.h"

namespace velka::io {
class Input;
class Output;
}  // namespace velka::io

namespace velka::docker {

// --- Error kinds -------------------------------------------------------------------------------
// The first three wrap the engine client's error: their text is that error's text and
// Error::unwrap() gives it. Their names are the message catalogue's (message/kinds.h).

/// The engine cannot be reached (not installed, not running, wrong host).
inline constexpr std::string_view kConnectionFailedError = "ConnectionFailedError";
/// The engine refused the connection for lack of rights (text ends "connect: permission denied").
inline constexpr std::string_view kPermissionDeniedError = "PermissionDeniedError";
/// The image or container named does not exist on the engine (the engine answered 404).
inline constexpr std::string_view kObjectNotFoundError = "ObjectNotFoundError";
/// The container's process ended with a non-zero status, or the wait for it broke. Fields
/// "Message" (text) and "StatusCode" (integer); text
/// "container process error: <Message>, status code: <StatusCode>".
inline constexpr std::string_view kContainerProcessError = "ContainerProcessError";

/// A ContainerProcessError.
Error containerProcessError(std::string message, std::int64_t statusCode);

/// The classification applied to every engine failure, in this order: a 404 answer ->
/// ObjectNotFoundError; no connection to the engine (or a Windows pipe text) ->
/// ConnectionFailedError; a text holding "read: connection refused" -> a DNSError (fields Err,
/// Name; the name from getHostFromErrorStr) for an engine that could not resolve a registry;
/// a text holding "permission denied while trying to connect to the Docker daemon socket" ->
/// PermissionDeniedError; anything else unchanged.
Error checkApiError(Error err);

/// The word after the first "lookup" that is followed by a name, "on" and one more word; empty
/// when there is none.
std::string getHostFromErrorStr(std::string_view text);

// --- Values -----------------------------------------------------------------------------------

/// A container image: `name` is the repository with registry and account prefix, no tag.
struct Image {
  std::string name;
  /// Empty means "latest".
  std::string tag;
  /// "name:tag" (tag "latest" when empty): the form every operation uses.
  std::string path() const;
};

/// The first 12 characters of a container ID (the whole ID when shorter); logged under "id".
std::string shortId(std::string_view id);

/// The engine's version report and the API version the client settled on.
struct Versions {
  std::string version;        // the engine's version
  std::string apiVersion;     // the newest API version the engine speaks
  std::string minAPIVersion;  // the oldest API version the engine accepts
  std::string clientVersion;  // the API version this client uses (after negotiation)
};

struct ExecuteOptions {
  /// "NAME=value" each.
  std::vector<std::string> env;
  /// Bind mounts "host:container[:ro]".
  std::vector<std::string> source;
  /// Receive the container's standard output / error, one line (without its end) per write.
  io::Output* logStdOutput = nullptr;
  io::Output* logErrOutput = nullptr;
};

struct LogsOptions {
  bool stdout = true;
  bool stderr = true;
};

/// One line of a container's log, kept in the engine's framing: byte 0 is the stream (1 for
/// standard output, anything else counts as standard error), bytes 1..7 the rest of the frame
/// header, the text from byte 8 on (at least one byte).
struct LogBytes {
  std::string data;
  std::string_view bytes() const { return std::string_view(data).substr(8); }
  std::string string() const { return std::string(bytes()); }
  bool isStdout() const { return !data.empty() && data[0] == 1; }
  bool isStderr() const { return !isStdout(); }
};

/// A followed container log (see logsStream). Destroying it stops the reading and joins the
/// reader; pieces are handed over one at a time (the reader never runs ahead).
class LogStream {
 public:
  virtual ~LogStream() = default;
  /// The next line; nullopt once the log has ended (or failed, which is logged).
  virtual std::optional<LogBytes> next() = 0;
};

// --- Operations -------------------------------------------------------------------------------
// Each but logsStream/logsGet first makes sure the engine client exists; when it cannot be
// made ("Failed to create docker client") that classified error is returned.

/// Pulls the image (up to 3 attempts, 3 s apart), draining the progress stream. A progress
/// stream that reports an error counts as a failed attempt. Fails with the last classified
/// error, or the context's error when it ends during a pause.
Status pull(const Context& ctx, const Image& image);

/// Creates a container from the image with the command, bind mounts and environment; its ID.
/// A missing image gives ObjectNotFoundError. The shutdown handler kills and removes it.
Result<std::string> create(const Context& ctx, const Image& image, const std::vector<std::string>& cmd,
                           const std::vector<std::string>& mounts, const std::vector<std::string>& env);

/// Uploads `content` as one file (mode 0600, owned by the container's user) at `path`: an
/// absolute path, or one relative to the container's working directory. The folder must exist
/// in the container. Classified error on failure.
Status copyTo(const Context& ctx, const std::string& id, const std::string& path, std::string_view content);

/// Downloads `path` (absolute or relative to the working directory) and writes the contents of
/// its archive's entries to `sink` (for a file: exactly its bytes). A failed download gives the
/// classified error; a broken archive or refusing sink gives that error unchanged.
Status writeFrom(const Context& ctx, const std::string& id, const std::string& path, io::Output& sink);

/// Starts the container.
Status start(const Context& ctx, const std::string& id);
/// Sends KILL to the container.
Status kill(const Context& ctx, const std::string& id);
/// Waits until the container is not running. Success for exit status 0; ContainerProcessError
/// with the status and the engine's message (else the container's standard error) otherwise,
/// or "Wait channel closed unexpectedly" with status 1 when the engine gave no result.
Status wait(const Context& ctx, const std::string& id);
/// Removes the container with its anonymous volumes, forcibly.
Status remove(const Context& ctx, const std::string& id);
/// Removes the image forcibly, pruning untagged parents.
Status removeImage(const Context& ctx, const Image& image);

/// Exports the images as one tar stream written to `sink` as it arrives. The request's failure
/// is classified; a sink failure is returned unclassified, with the sink's own reason when it
/// gives one (fs::ExplainedOutput: "write PATH: no space left on device").
Status saveImages(const Context& ctx, io::Output& sink, const std::vector<Image>& images);
/// Imports images from the tar stream read from `source` in chunks; the answer is drained. An
/// error reported in the answer (a damaged archive) is a failure.
Status loadImages(const Context& ctx, io::Input& source);

/// The image's ID ("sha256:<hex>").
Result<std::string> imageSha(const Context& ctx, const Image& image);
/// Whether the engine holds the image. An absent image is an answer, not a failure: nothing
/// is logged for it; other failures are logged ("Failed to inspect image") and classified.
Result<bool> imageExists(const Context& ctx, const Image& image);
/// The engine's version report.
Result<Versions> version(const Context& ctx);

/// The whole run of one container: create, start, forward its log lines to the sinks, wait,
/// remove (on every exit after creation; the removal uses its own context, bounded, so a
/// cancelled or timed-out run leaves nothing behind). The error of the first failing step.
Status execute(const Context& ctx, const Image& image, const std::vector<std::string>& cmd,
               const ExecuteOptions& options);

/// Follows the container's log (both streams as asked), one line per piece; lines longer than
/// 64 KiB end the reading with the warning "Failed while reading container logs".
std::unique_ptr<LogStream> logsStream(const Context& ctx, const std::string& id, const LogsOptions& options);
/// The whole log as one text: each line followed by a line feed, line feeds trimmed at both
/// ends.
std::string logsGet(const Context& ctx, const std::string& id, const LogsOptions& options);

/// Forgets the process-wide client, so that the next operation makes a new one from the
/// environment (tests that move between engines).
void resetClient();

}  // namespace velka::docker
