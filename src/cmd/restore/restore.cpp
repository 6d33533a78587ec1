#include "cmd/restore/restore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <fmt/format.h>

#include "archive/zip.h"
#include "base/console/prompt.h"
#include "base/console/spinner.h"
#include "base/console/step.h"
#include "base/console/terminal.h"
#include "base/context.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/io.h"
#include "base/log.h"
#include "cache/cache.h"
#include "cmd/root.h"
#include "config/file_write.h"
#include "docker/docker.h"

namespace velka::cmd {

namespace {

// The configuration file is small: it is read whole, as it is written whole.
constexpr std::size_t kMaxConfig = 16 << 20;
// A cache holds tokens, keys, a few crash reports and versions: a few megabytes at most. An
// entry that inflates beyond this is no cache (a zip bomb), and no disk fills up with it.
constexpr std::size_t kMaxCache = 64 << 20;

Result<std::string> readWhole(archive::ZipReader& zip, std::size_t limit) {
  std::string data;
  std::string buf(64 * 1024, '\0');
  for (;;) {
    long n = zip.content().read(buf.data(), buf.size());
    if (n == 0) return data;
    if (n < 0) return fail(zip.error());
    data.append(buf.data(), static_cast<std::size_t>(n));
    if (data.size() > limit) return fail("zip: entry too large");
  }
}

// Whether a configuration with content is in place. The start-up leaves an empty file where
// there was none: that holds nothing to lose and needs no question.
bool configExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Counts the bytes of images read and shows them on the spinner, at a terminal only.
class CountingInput : public io::Input {
 public:
  explicit CountingInput(io::Input& source) : source_(source) {}
  long read(char* buf, std::size_t n) override {
    long got = source_.read(buf, n);
    if (got <= 0) return got;
    read_ += static_cast<std::uint64_t>(got);
    const auto now = std::chrono::steady_clock::now();
    if (now - shown_ >= std::chrono::milliseconds(200)) {
      shown_ = now;
      console::spinners::start(fmt::format("Restore is in progress... {:.1f} MB of images loaded",
                                           static_cast<double>(read_) / (1024 * 1024)));
    }
    return got;
  }

 private:
  io::Input& source_;
  std::uint64_t read_ = 0;
  std::chrono::steady_clock::time_point shown_{};
};

class RestoreCmd : public cli::SyncerCmder<> {
 public:
  explicit RestoreCmd(Options& o) : SyncerCmder(o), o_(o) {}

  Status run(cli::Command&, const cli::Args& args) override {
    auto step = newStep("Restore");
    for (const auto& path : args) {
      Status st = restore(*step, path);
      console::spinners::stop();
      if (!st) return st;
      step->successf("Successfully restored from {}", path);
    }
    step->successf("Done! Restore complete.");
    return {};
  }

 private:
  Status restore(console::Step& step, const std::string& path) {
    auto zip = archive::ZipReader::open(path);
    if (!zip) return fail(zip.error());
    Context ctx;
    for (;;) {
      console::spinners::start("Restore is in progress...");
      auto name = (*zip)->next();
      if (!name) return fail(name.error());
      if (!*name) return {};
      Status st;
      if (**name == "cache") st = restoreCache(**zip);
      else if (**name == "config") st = restoreConfig(step, **zip);
      else if (**name == "docker") st = restoreImages(ctx, **zip);
      if (!st) return st;
      console::spinners::stop();
    }
  }

  // Through a temporary file beside the cache, checked to be a store before it takes the
  // cache's place: a damaged or foreign entry leaves the cache as it was.
  Status restoreCache(archive::ZipReader& zip) {
    auto file = fs::AtomicFile::create(o_.cacheFile, 0600);
    if (!file) return fail(file.error());
    (*file)->discardOnSignal();
    std::string buf(64 * 1024, '\0');
    std::size_t total = 0;
    for (;;) {
      long n = zip.content().read(buf.data(), buf.size());
      if (n == 0) break;
      if (n < 0) return fail(zip.error());
      total += static_cast<std::size_t>(n);
      if (total > kMaxCache) return fail("zip: entry too large");
      // commit() gives the write's error and removes the temporary file.
      if (!(*file)->write(std::string_view(buf.data(), static_cast<std::size_t>(n)))) return (*file)->commit();
    }
    if (auto store = cache::checkStoreFile((*file)->tempPath()); !store)
      return fail(Error::wrap(store.error(), "cache entry is no cache store"));
    auto put = [&] { return (*file)->commit(); };
    cache::Cache& current = cache::current();
    std::error_code ec;
    // The open store lets go of its file (and of the old file's log) while the new one moves in.
    if (std::filesystem::equivalent(current.file(), o_.cacheFile, ec)) return current.replace(put);
    return put();
  }

  Status restoreConfig(console::Step& step, archive::ZipReader& zip) {
    auto data = readWhole(zip, kMaxConfig);
    if (!data) return fail(data.error());
    if (configExists(o_.configFile)) {
      console::spinners::stop();
      const std::string question = fmt::format("Configuration file {} already exists. Overwrite?", fmtx::quoted(o_.configFile));
      if (!step.prompt().boolOrFallback(question, false)) return {};
    }
    return config::writeFileAtomic(o_.configFile, *data, 0600);
  }

  static Status restoreImages(const Context& ctx, archive::ZipReader& zip) {
    CountingInput counted(zip.content());
    Status loaded = console::isTerminal(STDERR_FILENO) ? docker::loadImages(ctx, counted)
                                                       : docker::loadImages(ctx, zip.content());
    // A damaged entry breaks the upload: its reason says more than the broken transfer.
    if (!loaded && !zip.error().text().empty()) return fail(zip.error());
    return loaded;
  }

  Options& o_;
};

}  // namespace

cli::Command newRestoreCmd(Options& options) {
  cli::Params params;
  params.use = "restore [FILE...]";
  params.shortText = "Restore Velka Tools configuration";
  params.annotations.guide = "analyze-database.html#running-offline";
  params.args = cli::MinimumNArgs(1);
  return cli::newCommand(std::make_shared<RestoreCmd>(options), std::move(params));
}

}  // namespace velka::cmd
