#include "cmd/request/request.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "api/client.h"
#include "api/json_text.h"
#include "base/console/spinner.h"
#include "base/console/step.h"
#include "base/format.h"
#include "base/io.h"
#include "base/json.h"
#include "base/log.h"
#include "cmd/request/csv.h"
#include "message/kinds.h"

namespace velka::cmd {

namespace {

// A table of texts, not a list built at start-up: start-up touches nothing a command may need.
constexpr std::string_view kValidMethods[] = {"GET", "POST", "PUT", "DELETE"};

struct SpinnerStop {
  ~SpinnerStop() { console::spinners::stop(); }
};

struct Context {
  cli::Syncer& syncer;
  const RequestOptions& options;
  std::shared_ptr<io::Output> out;
  std::string method;
};

// Writes an answer as steps 4 to 6 of a request: optional CSV, the success line, the content.
Status deliver(Context& ctx, console::Step& step, const log::Logger& logger, std::string content, bool csv) {
  if (csv) {
    auto check = json::checkDepth(content);
    auto doc = check ? nlohmann::json::parse(content, nullptr, false) : nlohmann::json();
    if (!check || doc.is_discarded()) {
      if (check) check = api::validateJson(content);
      Error e = check ? Error("SyntaxError", "the answer is not valid JSON") : check.error();
      logger.withErr(e).error("Failed parsing JSON data");
      return fail(std::move(e));
    }
    auto rows = jsonToCsv(doc);
    if (!rows) {
      logger.withErr(rows.error()).error("Failed converting response to CSV");
      return fail(rows.error());
    }
    content = std::move(*rows);
  }
  console::spinners::stop();
  if (content.empty() || !ctx.options.outputFile.empty()) step.successf("Done, finished successfully!");
  if (!content.empty()) {
    if (!ctx.out->write(content) || !ctx.out->write("\n")) {
      Error e("writing the answer to the output failed");
      logger.withErr(e).error("Failed writing response to output");
      return fail(std::move(e));
    }
  }
  return {};
}

Status send(Context& ctx, console::Step& step, const log::Logger& logger, const http::Request& request, bool csv) {
  auto client = ctx.syncer.getAPI();
  if (!client) return fail(client.error());
  auto res = (*client)->sendRaw(request);
  if (!res) {
    logger.withErr(res.error()).error("Failed performing request");
    return fail(res.error());
  }
  return deliver(ctx, step, logger, std::move(res->body), csv);
}

Status handleGetDelete(Context& ctx, const std::string& path) {
  // The step is not announced: standard output carries the answer alone.
  auto step = ctx.syncer.newStep("Request: Get or Delete");
  console::spinners::start("Request in progress...");
  SpinnerStop stop;
  auto logger = log::global().with("endpoint", path).with("request", ctx.method);
  auto client = ctx.syncer.getAPI();
  if (!client) return fail(client.error());
  auto req = (*client)->newRequest(ctx.method, path);
  if (!req) {
    logger.withErr(req.error()).error("Failed creating request");
    return fail(req.error());
  }
  return send(ctx, *step, logger, *req, ctx.options.formatCSV);
}

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("open " + path + ": " + std::strerror(errno));
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return fail("read " + path + ": " + std::strerror(errno));
  return s.str();
}

Result<std::string> readInput(io::Input& in) {
  std::string data;
  char buf[65536];
  for (;;) {
    long n = in.read(buf, sizeof buf);
    if (n < 0) return fail("read input: " + std::string(std::strerror(errno)));
    if (n == 0) return data;
    data.append(buf, static_cast<std::size_t>(n));
  }
}

Status handlePutPost(Context& ctx, const std::string& path, const std::vector<std::string>& files) {
  auto step = ctx.syncer.newStep("Request: Put or Post");
  console::spinners::start("Request in progress...");
  SpinnerStop stop;
  auto streams = ctx.syncer.streams();
  if (files.empty()) {
    if (auto s = step->prompt().mustPiped(); !s) return s;
  }
  std::vector<std::string> sources = files.empty() ? std::vector<std::string>{"input"} : files;
  for (auto& source : sources) {
    auto logger = log::global().with("endpoint", path).with("request", ctx.method).with("source", source);
    auto data = files.empty() ? readInput(*streams.reader) : readFile(source);
    if (!data) {
      console::spinners::stop();
      step->errorf("Could not load data from {}", source);
      logger.withErr(data.error()).error("Failed loading data");
      console::spinners::start("Request in progress...");
      continue;
    }
    auto client = ctx.syncer.getAPI();
    if (!client) return fail(client.error());
    auto req = (*client)->newRawRequest(ctx.method, path, *data);
    if (!req) {
      logger.withErr(req.error()).error("Failed creating request");
      return fail(req.error());
    }
    if (auto s = send(ctx, *step, logger, *req, false); !s) return s;
  }
  return {};
}

class RequestCmd : public cli::SyncerCmder<cli::LifecycleCmder> {
 public:
  using SyncerCmder::SyncerCmder;
  RequestOptions options;

  Status before(cli::Command&, const cli::Args&) override {
    auto m = normaliseMethod(options.requestMethod);
    if (!m) return fail(m.error());
    options.requestMethod = *m;
    return {};
  }
  Status after(cli::Command&, const cli::Args&) override { return {}; }
  Status run(cli::Command&, const cli::Args& args) override {
    std::vector<std::string> files(args.begin() + 1, args.end());
    return runRequest(syncer_, options, args.at(0), files);
  }
};

}  // namespace

Error invalidHTTPMethodError(std::string_view method) {
  Error e(std::string(message::kinds::kInvalidHTTPMethod), "invalid method: " + fmtx::quoted(method));
  e.set(std::string(message::fields::kMethod), std::string(method));
  e.set(std::string(message::fields::kValidMethods), std::vector<std::string>(std::begin(kValidMethods), std::end(kValidMethods)));
  return e;
}

Result<std::string> normaliseMethod(std::string_view method) {
  std::string m;
  for (char c : method) m.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  auto b = m.find_first_not_of(" \t\r\n\v\f");
  auto e = m.find_last_not_of(" \t\r\n\v\f");
  m = b == std::string::npos ? std::string() : m.substr(b, e - b + 1);
  for (auto& v : kValidMethods)
    if (m == v) return m;
  return fail(invalidHTTPMethodError(m));
}

Status runRequest(cli::Syncer& syncer, const RequestOptions& options, const std::string& path,
                  const std::vector<std::string>& files) {
  Context ctx{syncer, options, nullptr, options.requestMethod};
  int fd = -1;
  if (!options.outputFile.empty()) {
    fd = ::open(options.outputFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail("open " + options.outputFile + ": " + std::strerror(errno));
    ctx.out = std::make_shared<io::FdOutput>(fd);
  } else {
    ctx.out = syncer.streams().writer;
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  if (ctx.method == "GET" || ctx.method == "DELETE") return handleGetDelete(ctx, path);
  return handlePutPost(ctx, path, files);
}

cli::Command newRequestCmd(cli::Syncer& syncer) {
  auto cmder = std::make_shared<RequestCmd>(syncer);
  cli::Params params;
  params.use = "request [API] [FILES...]";
  params.shortText = "Perform requests to the Velka Corvane API";
  params.longText =
      "Perform raw requests to the Velka Corvane API.\nFor example, you can fetch application data from your current "
      "Velka workspace via:\n\n\tvelka request /api/v1/apps\n\nOr, you can upload application data to your current "
      "Velka workspace via:\n\n\tvelka request -X POST /api/v1/apps app_1.json app_2.json\n\nYou can also use this "
      "command in chain, for example to sync your applications:\n\n\tvelka request /api/v1/apps --output "
      "apps.json\n\techo \"{\\\"apps\\\":$(cat apps.json)}\" | velka request /api/v1/apps/sync -X POST\n";
  params.args = cli::MinimumNArgs(1);
  RequestOptions* o = &cmder->options;
  params.flags = [o](cli::FlagSet& flags) {
    flags.textVar(o->requestMethod, "request", "X", "GET", "Specify the HTTP method to use for the request");
    flags.textVar(o->outputFile, "output", "o", "", "Output the response to the specified file");
    flags.boolVar(o->formatCSV, "csv-output", "", false, "Output the response using CSV format");
  };
  return cli::newCommand(cmder, std::move(params));
}

}  // namespace velka::cmd
