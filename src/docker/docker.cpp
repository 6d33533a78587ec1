#include "docker/docker.h"

#include <fmt/format.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "archive/tar.h"
#include "base/fs.h"
#include "base/io.h"
#include "base/log.h"
#include "base/runtime.h"
#include "docker/client.h"
#include "docker/log_frames.h"
#include "message/kinds.h"

namespace velka::docker {

namespace {

using namespace std::chrono_literals;

constexpr int kPullAttempts = 3;
constexpr auto kPullPause = 3s;
// Removal after a run does not depend on the run's context (which may have ended), but it is
// bounded.
constexpr auto kCleanupTimeout = 60s;
// Bounds of engine calls. A control call (create, start, inspect, kill, remove) answers at
// once on a working engine. A stream (pull progress, archive copies, image save and load)
// may run long but is never silent that long. Waits and followed logs are silent by nature:
// the caller's context (the analysis time-out) bounds them.
constexpr auto kControlCallLimit = 2min;
constexpr auto kVersionCallLimit = 30s;
constexpr auto kStreamStallLimit = 5min;

// Kind of the download's error when the archive reader stopped taking its chunks (at the
// archive's end, or on an error of its own, which is the one reported).
constexpr std::string_view kReaderStopped = "ReaderStopped";

// Set once the shutdown handler has begun to kill the started containers.
std::atomic<bool> gShuttingDown{false};

std::mutex gClientMu;
std::shared_ptr<EngineClient> gClient;

Result<std::shared_ptr<EngineClient>> refresh() {
  std::lock_guard lock(gClientMu);
  if (gClient) return gClient;
  auto config = configFromEnvironment();
  Result<std::shared_ptr<EngineClient>> made =
      config ? EngineClient::create(std::move(*config)) : Result<std::shared_ptr<EngineClient>>(fail(config.error()));
  if (!made) {
    log::withErr(made.error()).error("Failed to create docker client");
    return fail(checkApiError(made.error()));
  }
  gClient = std::move(*made);
  return gClient;
}

std::string queryEscape(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

log::Logger withId(const std::string& id) { return log::global().with("id", shortId(id)); }

nlohmann::ordered_json imageJson(const Image& image) {
  return nlohmann::ordered_json{{"Name", image.name}, {"Tag", image.tag}};
}

/// Scans a stream of JSON messages (pull progress, load answers) line by line as it arrives,
/// keeping only the unfinished line, for a message that reports an error.
class ProgressScanner {
 public:
  bool feed(std::string_view chunk) {
    while (!chunk.empty()) {
      auto nl = chunk.find('\n');
      if (partial_.size() < 64 * 1024) partial_.append(chunk.substr(0, std::min(nl, 64 * 1024 - partial_.size())));
      if (nl == std::string_view::npos) break;
      chunk.remove_prefix(nl + 1);
      line();
    }
    return true;
  }
  /// The first error reported, if any.
  std::optional<std::string> finish() {
    line();
    return error_;
  }

 private:
  void line() {
    if (!error_ && partial_.find("\"error") != std::string::npos) {
      auto doc = nlohmann::json::parse(partial_, nullptr, false);
      if (doc.is_object() && doc.contains("error") && doc["error"].is_string()) {
        error_ = doc["error"].get<std::string>();
      } else if (doc.is_object() && doc.contains("errorDetail") && doc["errorDetail"].is_object() &&
                 doc["errorDetail"].contains("message") && doc["errorDetail"]["message"].is_string()) {
        error_ = doc["errorDetail"]["message"].get<std::string>();
      }
    }
    partial_.clear();
  }
  std::string partial_;
  std::optional<std::string> error_;
};

/// Sends a call with the process's client; the failure unclassified.
Result<http::Response> send(const Context& ctx, const Call& call) {
  std::shared_ptr<EngineClient> client;
  {
    std::lock_guard lock(gClientMu);
    client = gClient;
  }
  if (!client) {
    auto made = refresh();
    if (!made) return fail(made.error());
    client = *made;
  }
  return client->send(ctx, call);
}

/// The container's working directory (its configuration's WorkingDir, "/" when unset).
Result<std::string> workingDir(const Context& ctx, const std::string& id) {
  Call call;
  call.timeout = kControlCallLimit;
  call.path = "/containers/" + id + "/json";
  auto answer = send(ctx, call);
  if (!answer) {
    Error e = ctx.done() ? ctx.err() : checkApiError(answer.error());
    withId(id).withErr(answer.error()).error("Failed to inspect container");
    return fail(std::move(e));
  }
  auto doc = nlohmann::json::parse(answer->body, nullptr, false);
  std::string dir;
  if (doc.is_object() && doc.contains("Config") && doc["Config"].is_object()) {
    const auto& config = doc["Config"];
    if (config.contains("WorkingDir") && config["WorkingDir"].is_string()) dir = config["WorkingDir"].get<std::string>();
  }
  return dir.empty() ? std::string("/") : dir;
}

/// An input reading what a producer thread sends on a channel, chunk by chunk.
class ChannelInput : public io::Input {
 public:
  explicit ChannelInput(Channel<std::string>& channel) : channel_(channel) {}
  long read(char* buf, std::size_t n) override {
    while (pos_ == chunk_.size()) {
      auto next = channel_.recv();
      if (!next) return 0;
      chunk_ = std::move(*next);
      pos_ = 0;
    }
    std::size_t take = std::min(n, chunk_.size() - pos_);
    std::memcpy(buf, chunk_.data() + pos_, take);
    pos_ += take;
    return static_cast<long>(take);
  }

 private:
  Channel<std::string>& channel_;
  std::string chunk_;
  std::size_t pos_ = 0;
};

class EngineLogStream : public LogStream {
 public:
  EngineLogStream(const Context& ctx, std::string id, LogsOptions options)
      : ctx_(ctx.withCancel()), id_(std::move(id)) {
    reader_ = std::jthread([this, options] { read(options); });
  }
  ~EngineLogStream() override {
    ctx_.cancel();
    channel_.close();
  }
  std::optional<LogBytes> next() override { return channel_.recv(); }

 private:
  void read(LogsOptions options) {
    auto logger = withId(id_);
    bool started = false;
    LogDemuxer demux([this](LogBytes line) { return channel_.send(std::move(line), ctx_.token()); });
    std::optional<Error> streamError;
    Call call;
    call.path = fmt::format("/containers/{}/logs?follow=1&stdout={}&stderr={}", id_, options.stdout ? 1 : 0,
                            options.stderr ? 1 : 0);
    call.onStatus = [&](long status) {
      if (status < 300) {
        started = true;
        logger.info("Reading container logs started");
      }
    };
    call.sink = [&](std::string_view chunk) -> Status {
      if (auto fed = demux.feed(chunk); !fed) {
        if (fed.error().text() != "stopped") streamError = fed.error();
        return fed;
      }
      return {};
    };
    auto answer = send(ctx_, call);
    if (answer) {
      if (auto done = demux.finish(); !done && done.error().text() != "stopped") streamError = done.error();
    }
    if (!started && !answer) {
      logger.withErr(checkApiError(answer.error())).error("Failed to fetch container logs");
    } else if (streamError) {
      logger.withErr(*streamError).warn("Failed while reading container logs");
    } else if (!answer && !ctx_.done()) {
      logger.withErr(answer.error()).warn("Failed while reading container logs");
    } else {
      logger.info("Reading container logs finished");
    }
    channel_.close();
  }

  Context ctx_;
  std::string id_;
  Channel<LogBytes> channel_;
  std::jthread reader_;  // last: joined before the channel and context go
};

}  // namespace

// --- Errors ------------------------------------------------------------------------------------

Error containerProcessError(std::string message, std::int64_t statusCode) {
  Error e(std::string(kContainerProcessError),
          fmt::format("container process error: {}, status code: {}", message, statusCode));
  e.set("Message", std::move(message));
  e.set("StatusCode", statusCode);
  return e;
}

std::string getHostFromErrorStr(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) words.push_back(w);
  for (std::size_t i = 0; i + 3 < words.size(); ++i) {
    if (words[i] == "lookup" && words[i + 2] == "on") return words[i + 1];
  }
  return {};
}

Error checkApiError(Error err) {
  const std::string& text = err.text();
  if (err.is(kErrEngineResponse) && err.integer("StatusCode") == 404) {
    return Error::wrapAs(std::string(kObjectNotFoundError), err, "");
  }
  if (err.is(kErrConnectionFailed) || text.find("open //./pipe/docker_engine") != std::string::npos) {
    return Error::wrapAs(std::string(kConnectionFailedError), err, "");
  }
  if (text.find("read: connection refused") != std::string::npos) {
    static constexpr std::string_view kPrefix = "Error response from daemon: ";
    std::string cause = text.starts_with(kPrefix) ? text.substr(kPrefix.size()) : text;
    std::string name = getHostFromErrorStr(text);
    Error dns(std::string(message::kinds::kDNS), "lookup " + name + ": " + cause);
    dns.set(std::string(message::fields::kErr), cause);
    dns.set(std::string(message::fields::kName), name);
    dns.set("Server", std::string());
    dns.set("IsTemporary", true);
    return dns;
  }
  if (text.find("permission denied while trying to connect to the Docker daemon socket") != std::string::npos) {
    return Error::wrapAs(std::string(kPermissionDeniedError), err, "");
  }
  return err;
}

// --- Values ------------------------------------------------------------------------------------

std::string Image::path() const { return name + ":" + (tag.empty() ? std::string("latest") : tag); }

std::string shortId(std::string_view id) { return std::string(id.substr(0, 12)); }

void resetClient() {
  std::lock_guard lock(gClientMu);
  gClient.reset();
}

// --- Operations --------------------------------------------------------------------------------

Status pull(const Context& ctx, const Image& image) {
  if (auto c = refresh(); !c) return fail(c.error());
  const std::string ref = image.path();
  Error last;
  for (int attempt = 1; attempt <= kPullAttempts; ++attempt) {
    ProgressScanner progress;
    Call call;
    call.method = "POST";
    call.stallTimeout = kStreamStallLimit;
    call.path = "/images/create?fromImage=" + queryEscape(image.name) +
                "&tag=" + queryEscape(image.tag.empty() ? std::string("latest") : image.tag);
    call.sink = [&progress](std::string_view chunk) {
      progress.feed(chunk);
      return Status();
    };
    auto answer = send(ctx, call);
    if (!answer && ctx.done()) return fail(ctx.err());
    if (answer) {
      auto reported = progress.finish();
      if (!reported) return {};
      last = Error(*reported);
    } else {
      last = answer.error();
    }
    log::global()
        .withErr(last)
        .with("image", ref)
        .warnf("Failed to pull image (attempt {}/{})", attempt, kPullAttempts);
    if (attempt < kPullAttempts && !ctx.sleepFor(kPullPause)) return fail(ctx.err());
  }
  log::global().withErr(last).with("image", ref).error("Failed to pull image after retries");
  return fail(checkApiError(last));
}

Result<std::string> create(const Context& ctx, const Image& image, const std::vector<std::string>& cmd,
                           const std::vector<std::string>& mounts, const std::vector<std::string>& env) {
  if (auto c = refresh(); !c) return fail(c.error());
  nlohmann::json body = {{"Image", image.path()},
                         {"Cmd", cmd},
                         {"Env", env},
                         {"HostConfig", {{"Binds", mounts}}}};
  Call call;
  call.method = "POST";
  call.timeout = kControlCallLimit;
  call.path = "/containers/create";
  call.body = body.dump();
  call.contentType = "application/json";
  auto answer = send(ctx, call);
  std::string id;
  if (answer) {
    auto doc = nlohmann::json::parse(answer->body, nullptr, false);
    if (doc.is_object() && doc.contains("Id") && doc["Id"].is_string()) id = doc["Id"].get<std::string>();
    if (id.empty()) answer = fail(Error("unexpected answer to container creation: " + answer->body));
  }
  if (!answer) {
    Error e = ctx.done() ? ctx.err() : checkApiError(answer.error());
    log::global().withErr(answer.error()).with("image", image.path()).with("cmd", joinWords(cmd))
        .error("Failed to create container");
    return fail(std::move(e));
  }
  // An interrupted program must not leave the container running (or behind): the kill and the
  // removal run with a context of their own, under the shutdown handler's time limit. Made at
  // creation, so a container created but not yet started goes too.
  runtime::addFinalizer([id] {
    gShuttingDown = true;
    Context fresh;
    (void)kill(fresh, id);
    (void)remove(fresh, id);
  });
  return id;
}

Status copyTo(const Context& ctx, const std::string& id, const std::string& path, std::string_view content) {
  if (auto c = refresh(); !c) return fail(c.error());
  std::string dir, name;
  if (path.starts_with('/')) {
    dir = "/";
    name = path.substr(1);
  } else {
    auto wd = workingDir(ctx, id);
    if (!wd) return fail(wd.error());
    dir = *wd;
    name = path;
  }
  auto tar = archive::singleFileTar(name, content, 0600);
  Result<http::Response> answer = tar ? Result<http::Response>() : fail(tar.error());
  if (tar) {
    Call call;
    call.method = "PUT";
    call.stallTimeout = kStreamStallLimit;
    call.path = "/containers/" + id + "/archive?path=" + queryEscape(dir) + "&noOverwriteDirNonDir=true&copyUIDGID=true";
    call.body = std::move(*tar);
    call.contentType = "application/x-tar";
    answer = send(ctx, call);
  }
  if (!answer) {
    Error e = ctx.done() ? ctx.err() : checkApiError(answer.error());
    withId(id).withErr(answer.error()).errorf("Failed to copy data to container path={}", dir);
    return fail(std::move(e));
  }
  return {};
}

Status writeFrom(const Context& ctx, const std::string& id, const std::string& path, io::Output& sink) {
  if (auto c = refresh(); !c) return fail(c.error());
  std::string full = path;
  if (!path.starts_with('/')) {
    auto wd = workingDir(ctx, id);
    if (!wd) return fail(wd.error());
    full = *wd + (wd->ends_with('/') ? "" : "/") + path;
  }
  // The download runs on its own thread and hands its chunks over a small queue to the archive
  // reader here, so only a few chunks are ever held.
  Channel<std::string> chunks(4);
  Result<http::Response> answer;
  Status copied;
  {
    std::jthread download([&] {
      Call call;
      call.stallTimeout = kStreamStallLimit;
      call.path = "/containers/" + id + "/archive?path=" + queryEscape(full);
      call.sink = [&](std::string_view chunk) -> Status {
        if (!chunks.send(std::string(chunk))) return fail(Error(std::string(kReaderStopped), "the reader stopped"));
        return {};
      };
      answer = send(ctx, call);
      chunks.close();
    });
    ChannelInput in(chunks);
    copied = archive::copyTarContents(in, sink);
    // Ends the download too when the reader stopped first (at the archive's end or an error).
    chunks.close();
  }
  if (!answer && answer.error().is(kReaderStopped) && !ctx.done()) return copied;
  if (!answer) {
    Error e = ctx.done() ? ctx.err() : checkApiError(answer.error());
    withId(id).withErr(answer.error()).errorf("Failed to copy data from container path {}", full);
    return fail(std::move(e));
  }
  return copied;
}

Status start(const Context& ctx, const std::string& id) {
  if (auto c = refresh(); !c) return fail(c.error());
  Call call;
  call.method = "POST";
  call.timeout = kControlCallLimit;
  call.path = "/containers/" + id + "/start";
  auto answer = send(ctx, call);
  if (!answer) {
    Error e = ctx.done() ? ctx.err() : checkApiError(answer.error());
    withId(id).withErr(answer.error()).error("Failed to start container");
    return fail(std::move(e));
  }
  return {};
}

Status kill(const Context& ctx, const std::string& id) {
  if (auto c = refresh(); !c) return fail(c.error());
  Call call;
  call.method = "POST";
  call.timeout = kControlCallLimit;
  call.path = "/containers/" + id + "/kill?signal=KILL";
  auto answer = send(ctx, call);
  if (!answer) {
    Error e = ctx.done() ? ctx.err() : checkApiError(answer.error());
    withId(id).withErr(answer.error()).error("Failed to terminate container");
    return fail(std::move(e));
  }
  return {};
}

Status wait(const Context& ctx, const std::string& id) {
  if (auto c = refresh(); !c) return fail(c.error());
  Call call;
  call.method = "POST";
  call.path = "/containers/" + id + "/wait?condition=not-running";
  auto answer = send(ctx, call);
  if (!answer) {
    if (ctx.done()) return fail(ctx.err());
    withId(id).withErr(answer.error()).error("Failed to wait for container to stop");
    return fail(checkApiError(answer.error()));
  }
  auto doc = nlohmann::json::parse(answer->body, nullptr, false);
  if (!doc.is_object() || !doc.contains("StatusCode") || !doc["StatusCode"].is_number_integer()) {
    return fail(containerProcessError("Wait channel closed unexpectedly", 1));
  }
  auto status = doc["StatusCode"].get<std::int64_t>();
  if (status == 0) return {};
  withId(id).errorf("Container exited with {} status code", status);
  std::string message;
  if (doc.contains("Error") && doc["Error"].is_object() && doc["Error"].contains("Message") &&
      doc["Error"]["Message"].is_string()) {
    message = doc["Error"]["Message"].get<std::string>();
  }
  if (message.empty()) message = logsGet(ctx, id, LogsOptions{.stdout = false, .stderr = true});
  return fail(containerProcessError(std::move(message), status));
}

Status remove(const Context& ctx, const std::string& id) {
  if (auto c = refresh(); !c) return fail(c.error());
  Call call;
  call.method = "DELETE";
  call.timeout = kControlCallLimit;
  call.path = "/containers/" + id + "?v=1&force=1";
  auto answer = send(ctx, call);
  if (!answer) {
    Error e = ctx.done() ? ctx.err() : checkApiError(answer.error());
    withId(id).withErr(answer.error()).error("Failed to remove container");
    return fail(std::move(e));
  }
  return {};
}

Status removeImage(const Context& ctx, const Image& image) {
  if (auto c = refresh(); !c) return fail(c.error());
  Call call;
  call.method = "DELETE";
  call.timeout = kControlCallLimit;
  call.path = "/images/" + image.path() + "?force=1";
  auto answer = send(ctx, call);
  if (!answer) {
    Error e = ctx.done() ? ctx.err() : checkApiError(answer.error());
    log::global().withErr(answer.error()).withValue("image", imageJson(image)).error("Failed to remove image");
    return fail(std::move(e));
  }
  return {};
}

Status saveImages(const Context& ctx, io::Output& sink, const std::vector<Image>& images) {
  if (auto c = refresh(); !c) return fail(c.error());
  std::string query;
  for (const auto& image : images) query += (query.empty() ? "?names=" : "&names=") + queryEscape(image.path());
  bool sinkFailed = false;
  Call call;
  call.stallTimeout = kStreamStallLimit;
  call.path = "/images/get" + query;
  call.sink = [&](std::string_view chunk) -> Status {
    if (!sink.write(chunk)) {
      sinkFailed = true;
      return fail(fs::writeErrorOf(sink, "cannot write the answer's body: short write"));
    }
    return {};
  };
  auto answer = send(ctx, call);
  if (!answer) {
    if (ctx.done()) return fail(ctx.err());
    if (sinkFailed) {
      log::withErr(answer.error()).error("Failed to write images to destination");
      return fail(answer.error());
    }
    log::withErr(answer.error()).error("Failed to save images");
    return fail(checkApiError(answer.error()));
  }
  return {};
}

Status loadImages(const Context& ctx, io::Input& source) {
  if (auto c = refresh(); !c) return fail(c.error());
  ProgressScanner progress;
  Call call;
  call.method = "POST";
  call.stallTimeout = kStreamStallLimit;
  call.path = "/images/load?quiet=1";
  call.contentType = "application/x-tar";
  call.bodyFrom = &source;
  call.sink = [&progress](std::string_view chunk) {
    progress.feed(chunk);
    return Status();
  };
  auto answer = send(ctx, call);
  if (answer) {
    if (auto reported = progress.finish()) answer = fail(Error(*reported));
  }
  if (!answer) {
    Error e = ctx.done() ? ctx.err() : checkApiError(answer.error());
    log::withErr(answer.error()).error("Failed to load image from source");
    return fail(std::move(e));
  }
  return {};
}

Result<std::string> imageSha(const Context& ctx, const Image& image) {
  if (auto c = refresh(); !c) return fail(c.error());
  Call call;
  call.timeout = kControlCallLimit;
  call.path = "/images/" + image.path() + "/json";
  auto answer = send(ctx, call);
  std::string id;
  if (answer) {
    auto doc = nlohmann::json::parse(answer->body, nullptr, false);
    if (doc.is_object() && doc.contains("Id") && doc["Id"].is_string()) id = doc["Id"].get<std::string>();
  }
  if (!answer) {
    Error e = ctx.done() ? ctx.err() : checkApiError(answer.error());
    log::global().withErr(answer.error()).with("image", image.path()).error("Failed to inspect image");
    return fail(std::move(e));
  }
  return id;
}

Result<bool> imageExists(const Context& ctx, const Image& image) {
  if (auto c = refresh(); !c) return fail(c.error());
  Call call;
  call.timeout = kControlCallLimit;
  call.path = "/images/" + image.path() + "/json";
  auto answer = send(ctx, call);
  if (answer) return true;
  if (ctx.done()) return fail(ctx.err());
  Error e = checkApiError(answer.error());
  if (e.is(kObjectNotFoundError)) return false;
  log::global().withErr(answer.error()).with("image", image.path()).error("Failed to inspect image");
  return fail(std::move(e));
}

Result<Versions> version(const Context& ctx) {
  auto client = refresh();
  if (!client) return fail(client.error());
  Call call;
  call.path = "/version";
  call.timeout = kVersionCallLimit;
  auto answer = send(ctx, call);
  Versions v;
  if (answer) {
    auto doc = nlohmann::json::parse(answer->body, nullptr, false);
    auto text = [&doc](const char* key) {
      return doc.is_object() && doc.contains(key) && doc[key].is_string() ? doc[key].get<std::string>() : std::string();
    };
    v.version = text("Version");
    v.apiVersion = text("ApiVersion");
    v.minAPIVersion = text("MinAPIVersion");
    auto negotiated = (*client)->apiVersion(ctx);
    if (negotiated) v.clientVersion = *negotiated;
  }
  if (!answer) {
    Error e = ctx.done() ? ctx.err() : checkApiError(answer.error());
    log::withErr(answer.error()).error("Failed to obtain docker version");
    return fail(std::move(e));
  }
  return v;
}

Status execute(const Context& ctx, const Image& image, const std::vector<std::string>& cmd,
               const ExecuteOptions& options) {
  auto id = create(ctx, image, cmd, options.source, options.env);
  if (!id) return fail(id.error());
  struct RemoveAfter {
    std::string id;
    ~RemoveAfter() { (void)remove(Context().withTimeout(kCleanupTimeout), id); }
  } removeAfter{*id};

  if (auto started = start(ctx, *id); !started) return started;
  withId(*id).infof("Executing docker container with arguments={}", joinWords(cmd));

  Status result;
  {
    std::jthread forward([&ctx, &options, id = *id] {
      auto logger = withId(id);
      auto stream = logsStream(ctx, id, LogsOptions{});
      while (auto piece = stream->next()) {
        auto text = piece->bytes();
        logger.debug(text);
        if (piece->isStdout()) {
          if (options.logStdOutput != nullptr) options.logStdOutput->write(text);
        } else if (options.logErrOutput != nullptr) {
          options.logErrOutput->write(text);
        }
      }
    });
    result = wait(ctx, *id);
  }  // the log forwarding ends with the container's log
  if (!result && gShuttingDown) {
    // The run ended because the shutdown killed its container: the shutdown ends the process
    // (with its own status) once its clean-up is done; the run's failure is not the outcome.
    std::this_thread::sleep_for(std::chrono::seconds(30));
  }
  return result;
}

std::unique_ptr<LogStream> logsStream(const Context& ctx, const std::string& id, const LogsOptions& options) {
  return std::make_unique<EngineLogStream>(ctx, id, options);
}

std::string logsGet(const Context& ctx, const std::string& id, const LogsOptions& options) {
  std::string out;
  auto stream = logsStream(ctx, id, options);
  while (auto piece = stream->next()) {
    out += piece->bytes();
    out.push_back('\n');
  }
  auto first = out.find_first_not_of('\n');
  if (first == std::string::npos) return {};
  auto last = out.find_last_not_of('\n');
  return out.substr(first, last - first + 1);
}

}  // namespace velka::docker
