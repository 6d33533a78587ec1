#include "cmd/analyze/db/db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <thread>

#include "api/client.h"
#include "api/services.h"
#include "base/console/spinner.h"
#include "base/console/step.h"
#include "base/console/terminal.h"
#include "base/context.h"
#include "base/fs.h"
#include "base/io.h"
#include "cmd/analyze/db/init/init.h"
#include "cmd/analyze/results_upload.h"
#include "db/config.h"
#include "db/probe.h"

namespace velka::cmd {

namespace {

struct SpinnerGuard {
  ~SpinnerGuard() { console::spinners::stop(); }
};

/// Reads and parses one configuration file.
Result<db::Configurations> load(const std::string& path) {
  auto text = fs::readFile(path);
  if (!text) return fail(text.error());
  return db::parseConfiguration(*text);
}

/// What the spinner says while the databases of a file are probed; on a terminal with the
/// count of databases done out of the file's.
class Progress {
 public:
  Progress(std::size_t total) : shown_(console::isTerminal(STDERR_FILENO)), total_(total) {}
  std::string label() const {
    std::string base = "Database analysis in progress...";
    if (!shown_) return base;
    return fmt::format("{} ({}/{})", base, done_, total_);
  }
  void done() {
    ++done_;
    if (shown_) console::spinners::start(label());
  }

 private:
  bool shown_;
  std::size_t total_;
  std::size_t done_ = 0;
};

/// Shows the probe's first message as the spinner's final line, for as long as one
/// database's steps run (ended on every exit of them).
class SpinnerWatch {
 public:
  explicit SpinnerWatch(db::MessageQueue& messages)
      : ctx_(Context().withCancel()), thread_([this, &messages] {
          if (auto message = messages.recv(ctx_.token())) console::spinners::stop(*message);
        }) {}
  ~SpinnerWatch() {
    ctx_.cancel();
    thread_.join();
  }

 private:
  Context ctx_;
  std::thread thread_;
};

/// Whether the file starts like a zip archive (a local file header, or the end record of an
/// empty archive).
Status checkZip(int fd, const std::string& path) {
  char magic[4] = {};
  ssize_t n = ::pread(fd, magic, sizeof magic, 0);
  if (n < 0) return fail(fs::pathError("read", path, errno));
  std::string_view head(magic, static_cast<std::size_t>(n));
  if (head == std::string_view("PK\x03\x04", 4) || head == std::string_view("PK\x05\x06", 4)) return {};
  return fail(Error(fmt::format("{} is not a zip archive", path)));
}

/// Writes an offline archive to a new file: `name`, or when a file of that name exists (two
/// probes in the same second), the first of name_2.zip, name_3.zip... that does not. An earlier
/// result is never replaced. The name written.
Result<std::string> saveNewArchive(const std::string& name, std::string_view bytes, mode_t mode) {
  const std::string stem = name.substr(0, name.size() - 4);  // without ".zip"
  for (int n = 1; n <= 1000; ++n) {
    const std::string path = n == 1 ? name : fmt::format("{}_{}.zip", stem, n);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return fail(fs::pathError("open", path, errno));
    std::size_t done = 0;
    int err = 0;
    while (done < bytes.size()) {
      ssize_t k = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) {
        err = errno;
        break;
      }
      done += static_cast<std::size_t>(k);
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
      ::unlink(path.c_str());
      return fail(fs::pathError("write", path, err));
    }
    return path;
  }
  return fail(Error(fmt::format("{}: too many results saved in the same second", name)));
}

/// The workspace's host with its port when the address has one.
std::string workspaceAddress(const api::Client& api) {
  auto parts = api::parseUrl(api.baseURL());
  if (!parts) return api.host();
  return parts->port.empty() ? parts->host : parts->host + ":" + parts->port;
}

Status uploadArchive(const api::Client& api, io::Input& archive) {
  io::StringOutput answer;
  auto sent = api.databases().uploadAnalyzeData(archive, answer);
  if (!sent) return fail(sent.error());
  return {};
}

class DbCmd : public cli::SyncerCmder<cli::LifecycleCmder> {
 public:
  using SyncerCmder::SyncerCmder;
  bool offline = false;
  bool upload = false;
  bool dumpConfig = false;
  std::string dockerTag{db::kDefaultAnalyzerTag};

  Status before(cli::Command&, const cli::Args&) override { return {}; }
  Status after(cli::Command&, const cli::Args&) override { return {}; }

  Status run(cli::Command&, const cli::Args& args) override {
    SpinnerGuard guard;
    db::setAnalyzerTag(dockerTag);
    if (offline) return runOffline(args);
    if (upload) return runUpload(args);
    if (dumpConfig) return runDump(args);
    return runOnline(args);
  }

 private:
  /// Network check, then the probe; the spinner shows while the probe runs.
  Result<std::string> probe(console::Step& step, const db::Configuration& database, db::MessageQueue& messages,
                            const char* checking) {
    console::spinners::disable();
    step.status(fmt::format(fmt::runtime(checking), database.id()));
    const auto attributes = database.dbAttributes();
    if (auto ok = db::checkDBNetworkConn(database.id(), attributes.host, attributes.port); !ok) return fail(ok.error());
    step.statusf("[+] DB connection id={} is OK", database.id());
    console::spinners::enable();
    return database.analyze(offline, messages);
  }

  Status runOnline(const cli::Args& args) {
    auto step = syncer_.newStep("Analyze Db");
    auto client = syncer_.getAPI();
    if (!client) return fail(client.error());
    const api::Client& api = **client;
    if (auto enabled = api.databaseAnalyzer().checkEnabled(); !enabled) return enabled;
    console::spinners::start("Database analysis in progress...");
    for (const auto& file : args) {
      auto databases = load(file);
      if (!databases) return fail(databases.error());
      Progress progress(databases->size());
      console::spinners::start(progress.label());
      db::MessageQueue messages(std::max<std::size_t>(1, databases->size()));
      for (const auto& database : *databases) {
        SpinnerWatch watch(messages);
        auto archive = probe(*step, *database, messages, "[+] Checking DB id={} connection...");
        if (!archive) {
          console::spinners::disable();
          return fail(archive.error());
        }
        io::StringInput input(std::move(*archive));
        ResultsUpload upload;
        upload.send = [&] { return uploadArchive(api, input); };
        upload.done = {"Done!", fmt::format("Your database has been analyzed, you can see the results in your workspace "
                                            "https://{}/database-instances/{}",
                                            workspaceAddress(api), database->id())};
        upload.stopSpinner = false;
        if (auto sent = uploadResults(*step, upload); !sent) {
          console::spinners::disable();
          return sent;
        }
        console::spinners::disable();
        progress.done();
      }
    }
    return {};
  }

  Status runOffline(const cli::Args& args) {
    auto step = syncer_.newStep("Offline Analysis Db");
    for (const auto& file : args) {
      auto databases = load(file);
      if (!databases) return fail(databases.error());
      Progress progress(databases->size());
      console::spinners::start(progress.label());
      db::MessageQueue messages(std::max<std::size_t>(1, databases->size()));
      for (const auto& database : *databases) {
        SpinnerWatch watch(messages);
        auto archive = probe(*step, *database, messages, "[*] Checking DB id={} connection...");
        if (!archive) return fail(archive.error());
        // Created with 0666: the user's umask applies as to any new file.
        auto name = saveNewArchive(offlineArchiveName(std::time(nullptr)), *archive, 0666);
        if (!name) return fail(name.error());
        step->statusf("\nDone:\nResults for database instance #{} saved to {}", database->id(), *name);
        progress.done();
      }
    }
    return {};
  }

  Status runUpload(const cli::Args& args) {
    auto step = syncer_.newStep("Upload Analysis Db");
    console::spinners::start("Uploading Database analysis results...");
    auto client = syncer_.getAPI();
    if (!client) return fail(client.error());
    const api::Client& api = **client;
    ResultsUpload upload;
    upload.check = [&]() -> Result<bool> {
      if (auto enabled = api.databaseAnalyzer().checkEnabled(); !enabled) return fail(enabled.error());
      return true;
    };
    upload.send = [&]() -> Status {
      for (const auto& file : args) {
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail(fs::pathError("open", file, errno));
        struct Closer {
          int fd;
          ~Closer() { ::close(fd); }
        } closer{fd};
        if (auto zip = checkZip(fd, file); !zip) return zip;
        io::FdInput input(fd);
        if (auto sent = uploadArchive(api, input); !sent) return sent;
      }
      return {};
    };
    upload.done = {"Done!"};
    return uploadResults(*step, upload);
  }

  Status runDump(const cli::Args& args) {
    auto step = syncer_.newStep("Dump Analyze Db Config");
    for (const auto& file : args) {
      auto databases = load(file);
      if (!databases) return fail(databases.error());
      for (const auto& database : *databases) {
        const auto form = database->migVisor();
        step->statusf("// {}", form.configFileName());
        step->status(form.bytes());
      }
    }
    return {};
  }
};

}  // namespace

std::string offlineArchiveName(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  return fmt::format("db-analyze-{:04}-{:02}-{:02}_{:02}-{}-{}.zip", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

cli::Command newAnalyzeDbCmd(cli::Syncer& syncer) {
  auto cmder = std::make_shared<DbCmd>(syncer);
  cli::Params params;
  params.use = "db [FILE...]";
  params.shortText =
      "Analyze and determine the migration difficulty of a database based on its current vendor and target "
      "environment";
  params.annotations.guide = "analyze-database.html";
  params.longText =
      "Analyze your databases with the database analyzer container and upload the results\n"
      "to your workspace, where each database instance is named by its id.\n"
      "\n"
      "Create a configuration file describing your databases:\n"
      "\n"
      "\tvelka analyze db init\n"
      "\n"
      "Analyze the databases and upload the results:\n"
      "\n"
      "\tvelka analyze db databases.yaml\n"
      "\n"
      "Analyze offline and upload the saved results later:\n"
      "\n"
      "\tvelka analyze db databases.yaml --offline\n"
      "\tvelka analyze db --upload db-analyze-2024-03-05_09-7-3.zip";
  params.args = cli::MinimumNArgs(1);
  params.flags = [c = cmder.get()](cli::FlagSet& fs) {
    fs.boolVar(c->offline, "offline", "", false, "Offline analysis");
    fs.boolVar(c->upload, "upload", "", false, "Upload results of offline analysis");
    fs.boolVar(c->dumpConfig, "dump-config", "", false, "Output database configuration in migVisor format");
    fs.textVar(c->dockerTag, "docker-tag", "", std::string(db::kDefaultAnalyzerTag),
               "Use specific docker container image tag");
    (void)fs.markHidden("dump-config");
    (void)fs.markHidden("docker-tag");
  };
  params.children.push_back(newAnalyzeDbInitCmd(syncer));
  return cli::newCommand(cmder, std::move(params));
}

}  // namespace velka::cmd
