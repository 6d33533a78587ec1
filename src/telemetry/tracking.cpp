#include "telemetry/tracking.h"

#include <uuid/uuid.h>

#include <chrono>

#include "base/log.h"
#include "net/http_client.h"
#include "net/settings.h"
#include "telemetry/sender.h"
#include "telemetry/store.h"
#include "velka/build_settings.h"
#include "version/version.h"

namespace velka::telemetry::tracking {

namespace {

void appendEscaped(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

std::string_view goos() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

std::string_view goarch() {
#if defined(__aarch64__)
  return "arm64";
#elif defined(__x86_64__)
  return "amd64";
#else
  return "386";
#endif
}

}  // namespace

std::string encodeForm(const Params& params) {
  std::string out;
  for (const auto& [name, values] : params) {
    for (const auto& value : values) {
      if (!out.empty()) out.push_back('&');
      appendEscaped(out, name);
      out.push_back('=');
      appendEscaped(out, value);
    }
  }
  return out;
}

Client::Client(std::shared_ptr<net::HttpClient> http, std::string url) : http_(std::move(http)), url_(std::move(url)) {
  payload_["v"] = {"1"};
  payload_["cd1"] = {std::string(goos())};
  payload_["cd2"] = {std::string(goarch())};
}

void Client::set(const std::string& name, const std::string& value) {
  std::lock_guard lock(mu_);
  payload_[name] = {value};
}

Params Client::payload() const {
  std::lock_guard lock(mu_);
  return payload_;
}

http::Request Client::newRequest(const Params& params) {
  std::lock_guard lock(mu_);
  for (const auto& [name, values] : params) payload_[name] = values;
  http::Request request;
  request.method = "POST";
  request.url = url_.empty() ? net::analyticsUrl() : url_;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = encodeForm(payload_);
  return request;
}

Status Client::send(const http::Request& request, std::stop_token stop) {
  std::shared_ptr<net::HttpClient> http;
  {
    std::lock_guard lock(mu_);
    if (!http_) {
      net::ClientOptions options;
      options.timeout = std::chrono::seconds(10);
      auto made = net::CurlClient::create(options);
      if (!made) return fail(made.error());
      http_ = *made;
    }
    http = http_;
  }
  net::SendOptions options;
  options.stop = std::move(stop);
  auto response = http->send(request, options);
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status > 299) {
    Error e(std::string(kErrorResponse), request.method + " " + request.url + ": " + std::to_string(response->status) +
                                             " " + net::statusLine(response->status));
    e.set("StatusCode", static_cast<std::int64_t>(response->status));
    return fail(std::move(e));
  }
  return {};
}

Status Client::event(std::string_view category, std::string_view action, std::string_view label, std::int64_t value,
                     std::stop_token stop) {
  return send(newRequest({{"t", {"event"}},
                          {"ec", {std::string(category)}},
                          {"ea", {std::string(action)}},
                          {"el", {std::string(label)}},
                          {"ev", {std::to_string(value)}}}),
              std::move(stop));
}

Status Client::app(std::string_view name, std::string_view version, std::string_view screen, std::stop_token stop) {
  return send(newRequest({{"t", {"screenview"}},
                          {"an", {std::string(name)}},
                          {"av", {std::string(version)}},
                          {"cd", {std::string(screen)}}}),
              std::move(stop));
}

Status Client::exception(const Error* error, bool fatal, std::string_view description, std::stop_token stop) {
  if (error == nullptr) return {};
  return send(newRequest({{"t", {"exception"}},
                          {"exd", {error->kind()}},
                          {"exf", {fatal ? "1" : "0"}},
                          {"cd", {std::string(description)}}}),
              std::move(stop));
}

Status Client::end(const TrackingData& data, std::stop_token stop) {
  if (auto ok = event(data.path, "end", data.name, 1, stop); !ok) return ok;
  return app(data.rootName, data.version, data.parentPath, std::move(stop));
}

namespace {
std::mutex clientMu;
std::shared_ptr<Client>& sharedClient() {
  static std::shared_ptr<Client> c = std::make_shared<Client>();
  return c;
}
}  // namespace

Client& client() {
  std::lock_guard lock(clientMu);
  return *sharedClient();
}

void setClient(std::shared_ptr<Client> c) {
  std::lock_guard lock(clientMu);
  sharedClient() = std::move(c);
}

std::string newUuid() {
  uuid_t id;
  uuid_generate_time(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

Result<std::string> uuid() {
  auto store = trackingStore();
  if (auto stored = store->loadUuid(); stored && !stored->empty()) return *stored;
  std::string made = newUuid();
  if (auto ok = store->saveUuid(made); !ok) return fail(ok.error());
  return made;
}

std::string welcomeNotice() {
  static const char* kLines[] = {"Welcome to Velka Corvane!", "",
                                 "Velka Tools anonymously reports feature usage statistics and crash",
                                 "reports to Velka Corvane in order to help Velka Corvane",
                                 "contribute improvements to Velka Tools over time."};
  auto border = [](const char* left, const char* right) {
    std::string line = left;
    for (int i = 0; i < 71; ++i) line += "═";
    return line + right + "\n";
  };
  std::string out = "\n" + border("╔", "╗");
  for (const char* text : kLines) {
    std::string padded = text;
    padded.resize(70, ' ');
    out += "║ " + padded + "║\n";
  }
  out += border("╚", "╝");
  return out;
}

void initTracking(const TrackingData& command, const Setup& setup, bool developmentBuild) {
  if (developmentBuild) return;
  auto& logger = log::global();
  auto id = uuid();
  Result<std::string> user = setup.userId ? setup.userId() : Result<std::string>(std::string());
  if (!id || !user) {
    std::vector<Error> errors;
    if (!id) errors.push_back(id.error());
    if (!user) errors.push_back(user.error());
    log::withErr(errors.size() == 1 ? errors.front() : Error::list(std::move(errors))).debug("Could not configure tracking");
    return;
  }
  auto& c = client();
  c.set("tid", build::kAnalyticsProperty);
  if (!id->empty()) c.set("cid", *id);
  if (!user->empty()) c.set("uid", *user);
  if (trackingStore()->doEvent("tracking") && setup.showNotice) setup.showNotice(welcomeNotice());
  // The hits are made when they are sent: each merges into the shared payload in its turn.
  sender().post(Sender::Lane::Tracking, [category = command.path, label = command.name](std::stop_token stop) {
    auto sent = client().event(category, "begin", label, 1, std::move(stop));
    if (!sent) log::withErr(sent.error()).error("Could not start tracking");
    return sent;
  });
  logger.debug("Anonymous tracking service initialized");
}

void submitTracking(const TrackingData& data, bool developmentBuild) {
  if (developmentBuild) return;
  if (data.error) {
    sender().post(Sender::Lane::Tracking, [error = *data.error, path = data.path](std::stop_token stop) {
      auto sent = client().exception(&error, true, path, std::move(stop));
      if (!sent) log::withErr(sent.error()).error("Failed to submit tracking error details");
      return sent;
    });
  }
  sender().post(Sender::Lane::Tracking, [data](std::stop_token stop) {
    auto sent = client().end(data, std::move(stop));
    if (!sent) log::withErr(sent.error()).error("Failed to submit tracking command details");
    return sent;
  });
}

}  // namespace velka::telemetry::tracking
