#include "cmd/backup/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "archive/zip.h"
#include "base/console/spinner.h"
#include "base/console/step.h"
#include "base/console/terminal.h"
#include "base/context.h"
#include "base/fs.h"
#include "base/io.h"
#include "base/log.h"
#include "cache/cache.h"
#include "cmd/root.h"
#include "code/analyzers.h"
#include "db/probe.h"

namespace velka::cmd {

namespace {

// Image layers are mostly compressed already: the fastest deflate level costs the least time
// for about the same size.
constexpr int kDeflateLevel = 1;

// Copies the file at `path` into `out` a buffer at a time.
Status streamFile(const std::string& path, io::Output& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fs::pathError("open", path, errno));
  io::FdInput in(fd);
  std::string buf(64 * 1024, '\0');
  Status st;
  for (;;) {
    long n = in.read(buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      st = fail(fs::pathError("read", path, errno));
      break;
    }
    if (!out.write(std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
      st = fail(fs::writeErrorOf(out));
      break;
    }
  }
  ::close(fd);
  return st;
}

// A consistent copy of the store at `cacheFile` (the process's open store when it is that file),
// streamed into `out` through a temporary file that is removed on every exit.
Status streamStore(const std::string& cacheFile, io::Output& out) {
  std::string temp = fs::tempDir() + "/velka-cache-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(fs::pathError("open", temp, errno));
  ::close(fd);
  struct Remove {
    std::string path;
    ~Remove() {
      ::unlink(path.c_str());
      ::unlink((path + "-journal").c_str());
    }
  } remove{temp};

  cache::Cache& current = cache::current();
  std::error_code ec;
  Status copied;
  if (std::filesystem::equivalent(current.file(), cacheFile, ec)) {
    copied = current.backupTo(temp);
  } else {
    if (!std::filesystem::exists(cacheFile, ec)) return fail(fs::pathError("open", cacheFile, ENOENT));
    cache::Cache other(cacheFile);
    copied = other.backupTo(temp);
  }
  if (!copied) return copied;
  return streamFile(temp, out);
}

// Counts the bytes of images written and shows them on the spinner, at a terminal only (a log
// of the error stream keeps the final lines alone). Passes its sink's reason for a failed write.
class CountingOutput : public fs::ExplainedOutput {
 public:
  CountingOutput(io::Output& sink, bool show) : sink_(sink), show_(show) {}
  bool write(std::string_view bytes) override {
    if (!sink_.write(bytes)) {
      error_ = fs::writeErrorOf(sink_);
      return false;
    }
    written_ += bytes.size();
    const auto now = std::chrono::steady_clock::now();
    if (show_ && now - shown_ >= std::chrono::milliseconds(200)) {
      shown_ = now;
      console::spinners::start(fmt::format("Backup is in progress... {:.1f} MB of images written",
                                           static_cast<double>(written_) / (1024 * 1024)));
    }
    return true;
  }
  const Error* writeError() const override { return error_ ? &*error_ : nullptr; }

 private:
  io::Output& sink_;
  bool show_;
  std::uint64_t written_ = 0;
  std::chrono::steady_clock::time_point shown_{};
  std::optional<Error> error_;
};

class BackupCmd : public cli::SyncerCmder<> {
 public:
  explicit BackupCmd(Options& o) : SyncerCmder(o), o_(o) {}

  std::string output;  // --output

  Status run(cli::Command&, const cli::Args&) override {
    auto step = newStep("Backup");
    console::spinners::start("Preparing for backup...");
    Status st = backup(*step);
    console::spinners::stop();
    if (st) step->successf("Backup successful.");
    else step->failuref("Backup failed!");
    return st;
  }

 private:
  Status backup(console::Step&) {
    const std::string path = output.empty() ? defaultBackupName(std::time(nullptr)) : output;
    // The archive takes its place only at the end: a path it can never take (a folder) fails
    // now, not after every image has been exported.
    if (struct stat st {}; ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return fail(fs::pathError("open", path, EISDIR));
    // Written beside its final name and put there only when complete: a failed or interrupted
    // backup leaves no archive that looks whole.
    auto file = fs::AtomicFile::create(path, 0600);
    if (!file) return fail(file.error());
    (*file)->discardOnSignal();
    auto zip = archive::ZipWriter::open(**file, kDeflateLevel);
    if (!zip) return fail(zip.error());

    console::spinners::start("Backup is in progress...");
    if (auto st = (*zip)->addEntry("config", [&](io::Output& out) { return streamFile(o_.configFile, out); }); !st)
      return st;
    console::spinners::stop("Backup configuration... OK");

    console::spinners::start("Backup is in progress...");
    if (auto st = (*zip)->addEntry("cache", [&](io::Output& out) { return streamStore(o_.cacheFile, out); }); !st)
      return st;
    console::spinners::stop("Backup cache... OK");

    console::spinners::start("Backup is in progress...");
    Context ctx;
    const std::vector<docker::Image> images = backupImages();
    for (const auto& image : images) {
      log::global().with("image", image.path()).debugf("Trying to pull docker image {}", image.path());
      // An image the engine already holds is saved even when it cannot be pulled now; without
      // an engine there is nothing to pull from, and the export says so.
      if (auto pulled = docker::pull(ctx, image); !pulled && pulled.error().is(docker::kConnectionFailedError)) break;
    }
    auto saved = (*zip)->addEntry("docker", [&](io::Output& out) -> Status {
      nlohmann::ordered_json names = nlohmann::ordered_json::array();
      for (const auto& image : images) names.push_back(image.path());
      log::global().withValue("images", names).debug("Trying to save docker images");
      CountingOutput counted(out, console::isTerminal(STDERR_FILENO));
      return docker::saveImages(ctx, counted, images);
    });
    if (!saved) return saved;
    console::spinners::stop("Backup docker images... OK");

    console::spinners::start("Saving backup...");
    if (auto st = (*zip)->close(); !st) return st;
    if (auto st = (*file)->commit(); !st) return st;
    console::spinners::stop("Done! Backup was saved to " + path);
    return {};
  }

  Options& o_;
};

}  // namespace

std::vector<docker::Image> backupImages() {
  std::vector<docker::Image> images{db::defaultAnalyzerImage()};
  for (auto& image : code::analyzerImages()) images.push_back(std::move(image));
  return images;
}

std::string defaultBackupName(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  return fmt::format("velka-backup-{}{:02}{:02}-{:02}{:02}{:02}.zip", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

cli::Command newBackupCmd(Options& options) {
  auto cmder = std::make_shared<BackupCmd>(options);
  cli::Params params;
  params.use = "backup";
  params.shortText = "Backup Velka Tools configuration";
  params.annotations.guide = "analyze-database.html#running-offline";
  params.flags = [cmder](cli::FlagSet& fs) {
    fs.textVar(cmder->output, "output", "o", "", "Backup data to the specified archive file");
  };
  return cli::newCommand(cmder, std::move(params));
}

}  // namespace velka::cmd
