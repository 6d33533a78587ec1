#include "db/probe.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <atomic>
#include <charconv>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/io.h"
#include "base/log.h"
#include "base/runtime.h"
#include "db/login.h"
#include "discovery/discover.h"
#include "net/settings.h"

namespace velka::db {

namespace {

struct TagSetting {
  std::mutex mu;
  std::string tag{kDefaultAnalyzerTag};
};

TagSetting& tagSetting() {
  static TagSetting s;
  return s;
}

docker::Image imageWithTag(std::string tag) {
  std::string prefix = net::imageRegistry();
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  std::string repository(kAnalyzerRepository);
  return docker::Image{prefix.empty() ? repository : prefix + "/" + repository, std::move(tag)};
}

}  // namespace

docker::Image analyzerImage() {
  auto& s = tagSetting();
  std::lock_guard lock(s.mu);
  return imageWithTag(s.tag);
}

docker::Image defaultAnalyzerImage() { return imageWithTag(std::string(kDefaultAnalyzerTag)); }

void setAnalyzerTag(std::string tag) {
  auto& s = tagSetting();
  std::lock_guard lock(s.mu);
  s.tag = tag.empty() ? std::string(kDefaultAnalyzerTag) : std::move(tag);
}

Error diagnosisError(const std::map<std::uint64_t, Error>& errors) {
  std::string text;
  std::vector<Error> list;
  for (const auto& [id, e] : errors) {
    text += fmt::format("diagnosis error: database id={}, err={}\n", id, e.text());
    list.push_back(e);
  }
  Error out(std::string(kDiagnosisError), text);
  if (list.size() == 1) out.withCause(list.front());
  return out;
}

Error diagnosisError(std::uint64_t id, const Error& cause) { return diagnosisError({{id, cause}}); }

std::string archiveInLine(std::string_view line) {
  static const RE2 pattern{std::string(kArchivePattern)};
  re2::StringPiece input(line.data(), line.size()), found;
  if (!pattern.Match(input, 0, input.size(), RE2::UNANCHORED, &found, 1)) return {};
  return std::string(found.data(), found.size());
}

std::string archiveFromLog(const std::vector<std::string>& lines) {
  std::string archive;
  for (const auto& line : lines) {
    if (auto found = archiveInLine(line); !found.empty()) archive = std::move(found);
  }
  return archive;
}

Status checkDBNetworkConn(std::uint64_t id, const std::string& host, const std::string& port,
                          std::chrono::milliseconds timeout) {
  if (host == "localhost") return fail(diagnosisError(id, Error("localhost db connection is not supported")));
  std::uint16_t number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size()) {
    return fail(diagnosisError(id, Error(fmt::format("dial tcp: address {}: invalid port", port))));
  }
  if (auto dialed = discovery::dialTCP(host, number, timeout); !dialed) return fail(diagnosisError(id, dialed.error()));
  return {};
}

Error runDbDiagnosis(std::uint64_t id, std::string_view engine, const DBAttributes& attributes,
                     const Error& probeError) {
  auto login = tryLogin(engine, attributes);
  if (!login) {
    log::global().with("id", id).withErr(login.error()).debug("Database login test failed");
    if (login.error().hasField(kUnknownDatabaseField)) {
      // The entry's name may be a label rather than a database: say what was tried.
      Error e(fmt::format("{} (the login test takes the entry's name {} as the database name)", login.error().text(),
                          fmtx::quoted(attributes.name)));
      e.withCause(login.error());
      return diagnosisError(id, e);
    }
    return diagnosisError(id, login.error());
  }
  return diagnosisError(id, probeError);
}

// --- The probe ----------------------------------------------------------------------------------

namespace {

// Set by the shutdown handler before it kills the probe's container: a probe that ends after
// that was stopped by the user, not failed.
std::atomic<bool> gStopping{false};

/// Registered before the first container is made, so that it runs before the finalizer that
/// kills the container (finalizers run in registration order).
void watchShutdown() {
  static std::once_flag once;
  std::call_once(once, [] { runtime::addFinalizer([] { gStopping = true; }); });
}

/// An interrupted probe is neither diagnosed nor reported: the shutdown handler ends the
/// process (status 1) once its clean-up is done, which takes at most a few seconds.
Error stoppedProbe(std::uint64_t id) {
  for (int i = 0; i < 300; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return Error(fmt::format("the analysis of database id={} was interrupted", id));
}

}  // namespace

Result<std::string> Configuration::analyze(bool offline, MessageQueue& messages) const {
  // The probe runs to its end: the engine calls have no deadline of their own.
  const Context ctx;
  watchShutdown();
  const auto image = analyzerImage();
  auto logger = log::global().with("image", image.path()).with("id", id());
  if (!offline) {
    if (auto pulled = docker::pull(ctx, image); !pulled) return fail(pulled.error());
  }
  const auto form = migVisor();
  const auto attributes = dbAttributes();
  auto created = docker::create(ctx, image, form.command(), {}, {});
  if (!created) return fail(created.error());
  const std::string container = *created;
  struct Removal {
    const std::string& id;
    ~Removal() {
      // A context of its own: the removal must happen however the run ended.
      (void)docker::remove(Context().withTimeout(std::chrono::seconds(30)), id);
    }
  } removal{container};

  if (auto copied = docker::copyTo(ctx, container, form.configFileName(), form.bytes()); !copied) {
    return fail(copied.error());
  }
  if (auto started = docker::start(ctx, container); !started) return fail(started.error());
  logger.debug("Database probe started");

  // Follows the log beside the wait; the archive name is read only after the reader ended.
  Context readerCtx = ctx.withCancel();
  std::string archive;
  std::jthread reader([&] {
    auto stream = docker::logsStream(readerCtx, container, docker::LogsOptions{});
    if (!stream) return;
    while (auto line = stream->next()) {
      if (auto found = archiveInLine(line->bytes()); !found.empty()) archive = std::move(found);
    }
  });
  auto waited = docker::wait(ctx, container);
  if (!waited) {
    readerCtx.cancel();
    reader.join();
    if (gStopping) return fail(stoppedProbe(id()));
    if (!waited.error().is(docker::kContainerProcessError)) return fail(waited.error());
    logger.withErr(waited.error()).debug("Database probe failed");
    (void)messages.trySend(fmt::format("[-] Database id={} analysis failed. Running Diagnosis...", id()));
    return fail(runDbDiagnosis(id(), engine(), attributes, waited.error()));
  }
  reader.join();
  if (archive.empty()) {
    // Without a name there is nothing definite to copy out: say so rather than hand over the
    // whole working folder as if it were the archive.
    return fail(Error("the database probe named no archive in its log"));
  }
  logger.with("archive", archive).debug("Copying the probe's archive");
  io::StringOutput buffer;
  if (auto copied = docker::writeFrom(ctx, container, archive, buffer); !copied) {
    if (gStopping) return fail(stoppedProbe(id()));
    return fail(copied.error());
  }
  return buffer.str();
}

}  // namespace velka::db
