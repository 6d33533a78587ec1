#include "cmd/analyze/web/web.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/client.h"
#include "api/services.h"
#include "base/console/spinner.h"
#include "base/console/step.h"
#include "base/console/terminal.h"
#include "base/io.h"
#include "base/log.h"
#include "base/task_group.h"
#include "cli/syncer.h"
#include "message/kinds.h"
#include "net/http_client.h"
#include "net/settings.h"
#include "web/analyzer.h"
#include "web/output.h"
#include "web/pipeline.h"
#include "web/targets.h"

namespace velka::cmd {

namespace {

using web::SharedResult;

// Stops the process-wide spinner on every exit of the scope.
struct SpinnerGuard {
  ~SpinnerGuard() { console::spinners::stop(); }
};

std::string failureList(const std::vector<Error>& failures) {
  std::string out = failures.size() == 1 ? "1 error occurred:\n" : fmt::format("{} errors occurred:\n", failures.size());
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i) out += "\n";
    out += "\t* " + failures[i].text();
  }
  return out + "\n\n";
}

bool isClientTimeout(const Error& e) {
  for (const Error* cur = &e; cur != nullptr; cur = cur->unwrap()) {
    if (cur->is(net::kURLError) && cur->hasField(std::string(message::fields::kTimeout))) return true;
  }
  return false;
}

// What the spinner says while the analysis runs; on a terminal with the count of URLs done out
// of those the targets give (when that is known before reading them).
class Progress {
 public:
  Progress(bool shown, std::optional<std::uint64_t> total) : shown_(shown), total_(total) {}
  std::string label() const {
    std::string base = "Analyze is in progress...";
    if (!shown_) return base;
    if (total_) return fmt::format("{} ({}/{})", base, done_.load(), *total_);
    return fmt::format("{} ({} done)", base, done_.load());
  }
  void done() { ++done_; }
  bool shown() const { return shown_; }

 private:
  bool shown_;
  std::optional<std::uint64_t> total_;
  std::atomic<std::uint64_t> done_{0};
};

// The failures of a run, from the collector, the target readers and the output, in the order
// they come.
class Failures {
 public:
  void add(Error e) {
    std::lock_guard lock(mu_);
    list_.push_back(std::move(e));
  }
  // An error the output gives for every result alike (a template that cannot execute) is
  // listed once.
  void addOnce(Error e) {
    std::lock_guard lock(mu_);
    for (const auto& f : list_)
      if (f.text() == e.text()) return;
    list_.push_back(std::move(e));
  }
  std::vector<Error> take() {
    std::lock_guard lock(mu_);
    return std::move(list_);
  }

 private:
  std::mutex mu_;
  std::vector<Error> list_;
};

nlohmann::ordered_json payloadJson(const api::URLsSyncRequest& request) { return api::toJson(request); }

class AnalyzeWebCmd : public cli::SyncerCmder<cli::LifecycleCmder> {
 public:
  using SyncerCmder::SyncerCmder;
  AnalyzeWebOptions opts;

  Status before(cli::Command&, const cli::Args&) override { return {}; }
  Status after(cli::Command&, const cli::Args&) override { return {}; }

  Status run(cli::Command&, const cli::Args& args) override {
    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    log::global().infof("Running web analyze reader with arguments={}", joined);
    if (!opts.uploadFile.empty()) return runUpload();

    // A template that does not parse fails the command before anything is fetched.
    web::OutputConfig outConfig;
    outConfig.type = opts.outputType;
    outConfig.writer = syncer_.streams().writer;
    outConfig.templateText = opts.outputFormat;
    bool table = web::choosesTable(outConfig);
    if (!table) {
      outConfig.preWrite = [] { console::spinners::stop(); };
      outConfig.postWrite = [this] { console::spinners::start(progress_ != nullptr ? progress_->label() : ""); };
    }
    outConfig.preRender = [] { console::spinners::stop(); };
    outConfig.postRender = [] { console::spinners::start(); };
    auto output = web::newOutput(std::move(outConfig));
    if (!output) return fail(output.error());

    // A server that cannot work would fail every question and send each one to the fallback
    // resolver instead: refused before anything is asked.
    auto dnsServer = web::checkDnsServer(opts.dnsServer);
    if (!dnsServer) return fail(dnsServer.error());
    auto analyzer = web::newWebAnalyzer(opts.useProxy, opts.timeout);
    if (!analyzer) return fail(analyzer.error());
    auto orgs = web::newOrgDirectory();
    if (!orgs) return fail(orgs.error());
    web::DnsSettings dns;
    dns.server = *dnsServer;
    dns.fallback = net::fallbackDns();

    // The uploader relabels the spinner for the whole run; counts are shown without it.
    Progress progress(!opts.upload && console::isTerminal(STDERR_FILENO),
                      console::isTerminal(STDERR_FILENO) ? web::countURLs(args) : std::nullopt);
    SpinnerGuard guard;
    console::spinners::start(progress.label());

    Channel<std::string> lines, urls;
    Channel<web::Fingerprint> fingerprints;
    Channel<web::Result> results;
    Channel<SharedResult> analysed, toUpload, rest, toSink, toCollector;
    Failures failures;
    progress_ = &progress;
    struct Forget {
      Progress*& p;
      ~Forget() { p = nullptr; }
    } forget{progress_};
    web::DroppedTarget dropped = [&failures](Error e) { failures.add(std::move(e)); };
    {
      TaskGroup group;
      auto input = syncer_.streams().reader;
      group.start([&](std::stop_token stop) -> Status {
        web::readTargets(args, input, lines, stop, dropped);
        return {};
      });
      group.start([&](std::stop_token stop) -> Status {
        web::expandURLs(lines, urls, stop, dropped);
        return {};
      });
      web::startFingerprinting(group, urls, fingerprints, **analyzer);
      web::startNetFacts(group, fingerprints, results, dns, **orgs);
      web::startProviders(group, results, analysed);
      Channel<SharedResult>* stream = &analysed;
      if (opts.upload) {
        web::startSplitter(group, analysed, toUpload, rest);
        group.start([&](std::stop_token stop) -> Status {
          uploader(toUpload, stop);
          return {};
        });
        stream = &rest;
      }
      web::startSplitter(group, *stream, toSink, toCollector);
      group.start([&](std::stop_token stop) -> Status {
        sink(**output, toSink, stop, failures);
        return {};
      });

      int timeout = web::effectiveTimeout(opts.timeout);
      while (auto r = toCollector.recv()) {
        const std::string& url = (*r)->record.url;
        for (const Error& e : (*r)->errors) {
          // Each line of the summary names its URL: a time-out's own text does not.
          if (isClientTimeout(e)) {
            log::global().debug("Request timed out");
            Error t(std::string(message::kinds::kAnalyzeWebTimeout), fmt::format("analyze web: timeout after {} seconds", timeout));
            t.set(std::string(message::fields::kTimeout), static_cast<std::int64_t>(timeout));
            t.withCause(e);
            failures.add(Error::wrap(std::move(t), url));
          } else {
            failures.add(Error::wrap(e, url));
          }
        }
        progress.done();
        // Outputs that write per result relabel the spinner after each write (it is paused meanwhile).
        if (progress.shown() && table) console::spinners::start(progress.label());
      }
      (void)group.wait();
    }
    std::vector<Error> failed = failures.take();
    if (!failed.empty()) {
      console::spinners::stop("Done with errors");
      return fail(Error(failureList(failed)));
    }
    console::spinners::stop("Done");
    return {};
  }

 private:
  void sink(web::Output& output, Channel<SharedResult>& in, std::stop_token stop, Failures& failures) {
    while (auto r = in.recv(stop)) {
      if (auto st = output.write(**r); !st) {
        log::global().withErr(st.error()).error("Failed to write result");
        // A result that cannot be shown is lost to the user: the run fails with the reason.
        failures.addOnce(st.error());
      }
    }
    if (auto st = output.render(); !st) log::global().withErr(st.error()).error("Failed to render results");
  }

  void uploader(Channel<SharedResult>& in, std::stop_token stop) {
    auto step = syncer_.newStep("Uploader Analyze Web");
    console::spinners::start("Uploading data is in progress...");
    api::URLsSyncRequest request;
    while (auto r = in.recv(stop)) request.urls.push_back((*r)->record);
    log::global().withValue("payload", payloadJson(request)).info("Syncing URL data with payload");
    Status synced = sync(request);
    if (!synced) log::global().withErr(synced.error()).error("Failed to sync");
    console::spinners::stop();
    if (synced) {
      for (const auto& u : request.urls) step->status(fmt::format("{}: upload OK", u.url));
    }
  }

  Progress* progress_ = nullptr;

  Status sync(const api::URLsSyncRequest& request) {
    auto client = syncer_.getAPI();
    if (!client) return fail(client.error());
    io::NullOutput discard;
    auto answer = api::URLsService{**client}.sync(request, discard);
    if (!answer) return fail(answer.error());
    return {};
  }

  Status runUpload() {
    std::shared_ptr<io::Input> input;
    std::unique_ptr<io::FdInput> file;
    int fd = -1;
    if (opts.uploadFile == "-") {
      input = syncer_.streams().reader;
    } else {
      fd = ::open(opts.uploadFile.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return fail(Error(fmt::format("open {}: {}", opts.uploadFile, std::strerror(errno))));
      input = std::make_shared<io::FdInput>(fd);
    }
    struct Closer {
      int fd;
      ~Closer() {
        if (fd >= 0) ::close(fd);
      }
    } closer{fd};
    auto records = web::readStoredResults(*input);
    if (!records) return fail(records.error());
    nlohmann::ordered_json data = nlohmann::ordered_json::array();
    for (const auto& r : *records) data.push_back(api::toJson(r));
    log::global().withValue("data", data).debug("Loaded applications data");

    SpinnerGuard guard;
    console::spinners::start("Sending application data to Velka Corvane API...");
    auto started = std::chrono::steady_clock::now();
    api::URLsSyncRequest request;
    request.urls = std::move(*records);
    log::global().withValue("payload", payloadJson(request)).info("Syncing URL data with payload");
    Status synced = sync(request);
    if (!synced) log::global().withErr(synced.error()).error("Failed to sync");
    auto elapsed = std::chrono::steady_clock::now() - started;
    // The spinner stays visible for at least four seconds.
    if (elapsed < std::chrono::seconds(4)) std::this_thread::sleep_for(std::chrono::seconds(4) - elapsed);
    console::spinners::stop("Complete!");
    return synced;
  }
};

}  // namespace

cli::Command newAnalyzeWebCmd(cli::Syncer& syncer) {
  auto cmder = std::make_shared<AnalyzeWebCmd>(syncer);
  AnalyzeWebOptions& o = cmder->opts;
  cli::Params params;
  params.use = "web [URL...] [FILE...] [CIDR...]";
  params.shortText = "Analyze the technologies used by web applications";
  params.annotations.guide = "analyze.html";
  params.longText =
      "Analyze the technologies used by web applications.\n"
      "\n"
      "You can get started by running:\n"
      "\n"
      "\tvelka analyze web https://www.example.com\n"
      "\n"
      "and provide any URL for any website or application.\n"
      "\n"
      "You can analyze several URLs at once, given as arguments or\n"
      "as a file with one URL per line:\n"
      "\n"
      "\tvelka analyze web https://www.example.com https://www.example.org\n"
      "\tvelka analyze web urls.txt\n"
      "\n"
      "This command can also accept IP ranges (in CIDR notation)\n"
      "as arguments or as lines in a specified file.\n"
      "\n"
      "\tvelka analyze web 192.0.2.0/28";
  params.args = cli::MinimumNArgs(1);
  params.flags = [&o](cli::FlagSet& fs) {
    fs.textVar(o.outputType, "type", "", "table", "Output type (table or JSON). Ignored if --format was set.");
    fs.textVar(o.outputFormat, "format", "", "", "Pretty-print results using a Go template");
    fs.boolVar(o.upload, "upload", "", false, "Upload results to Velka Corvane API");
    fs.textVar(o.uploadFile, "upload-file", "", "", "Upload results from JSON file to Velka Corvane API");
    fs.textVar(o.dnsServer, "dns-server", "", "", "DNS server host and port (e.g. 192.0.2.53:53)");
    fs.boolVar(o.useProxy, "use-proxy", "", false, "Respect HTTP_PROXY and/or HTTPS_PROXY environment variables");
    fs.intVar(o.timeout, "timeout", "", 10, "HTTP connection timeout in seconds");
  };
  return cli::newCommand(cmder, std::move(params));
}

}  // namespace velka::cmd
