#include "cmd/export/export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "api/client.h"
#include "api/json_text.h"
#include "api/services.h"
#include "api/spool.h"
#include "base/console/spinner.h"
#include "base/io.h"
#include "base/log.h"

namespace velka::cmd {

namespace {

// An output file opened for the export; closed on every exit.
// The spool of the answer, checking the JSON as it arrives: the check runs while the download
// waits on the network instead of in a pass of its own afterwards.
class CheckedSpool : public io::Output {
 public:
  explicit CheckedSpool(bool check) : check_(check) {}
  bool write(std::string_view bytes) override {
    if (check_ && valid_) valid_ = checker_.feed(bytes);
    return spool.write(bytes);
  }
  /// The JSON check of everything written.
  Status finish() {
    if (!check_ || !valid_) return valid_;
    return checker_.finish();
  }
  api::Spool spool;

 private:
  bool check_;
  api::JsonReformatter checker_{api::JsonReformatter::Mode::Validate, nullptr};
  Status valid_;
};

struct OutputFile {
  int fd = -1;
  ~OutputFile() {
    if (fd >= 0) ::close(fd);
  }
};

class ExportCmd : public cli::SyncerCmder<> {
 public:
  ExportCmd(cli::Syncer& syncer, ExportCall json, ExportCall excel)
      : SyncerCmder(syncer), jsonCall_(std::move(json)), excelCall_(std::move(excel)) {}
  ExportOptions options;
  Status run(cli::Command&, const cli::Args&) override { return runExport(syncer_, options, jsonCall_, excelCall_); }

 private:
  ExportCall jsonCall_;
  ExportCall excelCall_;
};

template <typename Service>
ExportCall call(Result<http::Response> (Service::*op)(io::Output&) const, Service (api::Client::*service)() const) {
  return [op, service](cli::Syncer& syncer) -> Result<ExportFunc> {
    auto client = syncer.getAPI();
    if (!client) return fail(client.error());
    api::Client* c = *client;
    return ExportFunc([c, op, service](io::Output& out) { return ((c->*service)().*op)(out); });
  };
}

cli::Command child(cli::Syncer& syncer, std::string name, std::vector<std::string> aliases, std::string shortText,
                   ExportCall json, ExportCall excel) {
  auto cmder = std::make_shared<ExportCmd>(syncer, std::move(json), std::move(excel));
  cli::Params params;
  params.use = name;
  params.aliases = std::move(aliases);
  params.shortText = std::move(shortText);
  params.args = cli::NoArgs;
  ExportOptions* o = &cmder->options;
  params.persistentFlags = [o](cli::FlagSet& flags) {
    flags.textVar(o->outputFile, "output", "o", "", "Output the response to the specified archive file");
    flags.boolVar(o->formatExcel, "excel", "", false, "Output the response using Excel format");
  };
  return cli::newCommand(cmder, std::move(params));
}

}  // namespace

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    auto j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.emplace_back("..");
    } else {
      parts.emplace_back(seg);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

Status runExport(cli::Syncer& syncer, const ExportOptions& options, const ExportCall& jsonCall,
                 const ExportCall& excelCall) {
  console::spinners::start("Export is in progress");
  auto wrong = [](Error e) -> Status {
    console::spinners::stop("Something went wrong");
    return fail(std::move(e));
  };

  // The whole answer arrives before anything is written, so a failed download leaves an
  // existing output untouched. Large answers wait in a temporary file, not in memory.
  CheckedSpool checked(!options.formatExcel);
  api::Spool& answer = checked.spool;
  const ExportCall& call = options.formatExcel ? excelCall : jsonCall;
  if (!call)
    return wrong(Error(options.formatExcel ? "export: excel handler not implemented" : "export: json handler not implemented"));
  auto op = call(syncer);
  if (!op) return wrong(op.error());
  auto res = (*op)(checked);
  if (!res && answer.full())
    return wrong(Error("export: the answer is larger than " + std::to_string(api::kMaxSpooledAnswer >> 30) + " GiB"));
  if (!res) return wrong(res.error());
  if (auto valid = checked.finish(); !valid) return wrong(valid.error());

  std::shared_ptr<io::Output> out;
  OutputFile file;
  std::string shown;
  if (!options.outputFile.empty()) {
    file.fd = ::open(options.outputFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file.fd < 0)
      return wrong(Error("open " + options.outputFile + ": " + std::strerror(errno)));
    out = std::make_shared<io::FdOutput>(file.fd);
    shown = cleanPath(options.outputFile);
    console::spinners::stop("Saved to " + shown);
  } else {
    out = syncer.streams().writer;
    console::spinners::stop();
  }

  bool ok;
  if (options.formatExcel) {
    ok = answer.forEach([&](std::string_view piece) { return out->write(piece); });
  } else {
    api::JsonReformatter indent(api::JsonReformatter::Mode::Indent, out.get());
    Status st;
    ok = answer.forEach([&](std::string_view piece) {
      st = indent.feed(piece);
      return static_cast<bool>(st);
    });
    if (ok && st) st = indent.finish();
    ok = ok && st;
  }
  if (!ok) {
    Error e("export: writing the output failed");
    log::global().withErr(e).error("Failed writing export");
    return fail(std::move(e));
  }
  return {};
}

cli::Command newExportCmd(cli::Syncer& syncer) {
  using api::Client;
  cli::Params params;
  params.use = "export [TYPE]";
  params.shortText = "Export data from the Velka Corvane API";
  params.longText =
      "Export data from the Velka Corvane API.\n\nYou can easily export the applications, databases, servers or "
      "virtualization clusters \nfrom your Velka Corvane workspace.\n\nYou can export the data in JSON format or Excel.";
  ExportCall moveGroupsExcel = [](cli::Syncer&) -> Result<ExportFunc> {
    return fail("export: excel not supported for move-groups");
  };
  params.children.push_back(child(syncer, "apps", {"applications"}, "Export the applications from Velka Corvane API",
                                  call(&api::ApplicationsService::exportTo, &Client::applications),
                                  call(&api::ApplicationsService::exportExcel, &Client::applications)));
  params.children.push_back(child(syncer, "dbs", {"databases"}, "Export the databases from Velka Corvane API",
                                  call(&api::DatabasesService::exportTo, &Client::databases),
                                  call(&api::DatabasesService::exportExcel, &Client::databases)));
  params.children.push_back(child(syncer, "move-groups", {}, "Export move groups from Velka Corvane API",
                                  call(&api::MoveGroupService::exportTo, &Client::moveGroups), moveGroupsExcel));
  params.children.push_back(child(syncer, "servers", {}, "Export the servers from Velka Corvane API",
                                  call(&api::ServersService::exportTo, &Client::servers),
                                  call(&api::ServersService::exportExcel, &Client::servers)));
  params.children.push_back(child(syncer, "vm-host-clusters", {},
                                  "Export the virtualization clusters from Velka Corvane API",
                                  call(&api::VirtualizationClustersService::exportTo, &Client::virtualizationClusters),
                                  call(&api::VirtualizationClustersService::exportExcel,
                                       &Client::virtualizationClusters)));
  return cli::newGroupCommand(std::move(params));
}

}  // namespace velka::cmd
