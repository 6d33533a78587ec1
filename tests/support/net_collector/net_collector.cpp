#include "net_collector.h"

#include <httplib.h>

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>

namespace velka::testing {

namespace {

std::string formDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

NetCollector::Hit parseForm(const std::string& body) {
  NetCollector::Hit hit;
  size_t start = 0;
  while (start < body.size()) {
    size_t amp = body.find('&', start);
    std::string_view pair(body.data() + start, (amp == std::string::npos ? body.size() : amp) - start);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      hit.emplace_back(formDecode(pair), "");
    } else {
      hit.emplace_back(formDecode(pair.substr(0, eq)), formDecode(pair.substr(eq + 1)));
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return hit;
}

}  // namespace

NetCollector::NetCollector(int port) : server_(std::make_unique<httplib::Server>()) {
  auto& svr = *server_;
  svr.set_keep_alive_timeout(1);
  // One request per connection: stopping never waits for an idle keep-alive connection.
  svr.set_keep_alive_max_count(1);
  svr.set_read_timeout(5, 0);
  svr.set_write_timeout(5, 0);
  auto pause = [this] {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, delay_, [this] { return stopping_; });
  };
  svr.Get(R"(/velka-([a-z]+)-([a-z0-9]+)-latest)", [this, pause](const httplib::Request& req, httplib::Response& res) {
    pause();
    std::lock_guard lock(mu_);
    ++latestRequests_;
    res.status = latestStatus_;
    if (latestStatus_ >= 300 && latestStatus_ < 400) {
      res.set_header("Location", "/download/" + release_ + "/velka-" + std::string(req.matches[1]) + "-" +
                                     std::string(req.matches[2]));
    }
    res.set_content("", "text/plain");
  });
  svr.Post("/collect", [this, pause](const httplib::Request& req, httplib::Response& res) {
    pause();
    Hit hit = parseForm(req.body);
    nlohmann::ordered_json line = {{"type", "hit"}, {"content_type", req.get_header_value("Content-Type")}};
    for (const auto& [k, v] : hit) line["params"][k] = v;
    record(line.dump());
    std::lock_guard lock(mu_);
    hits_.push_back(std::move(hit));
    res.status = collectStatus_;
    cv_.notify_all();
  });
  svr.Post("/entries", [this, pause](const httplib::Request& req, httplib::Response& res) {
    pause();
    CrashReport report{req.get_header_value("X-ApiKey"), req.get_header_value("Content-Type"), req.body};
    auto body = nlohmann::ordered_json::parse(req.body, nullptr, false);
    nlohmann::ordered_json line = {{"type", "report"}, {"api_key", report.apiKey}, {"body", body}};
    record(line.dump());
    std::lock_guard lock(mu_);
    reports_.push_back(std::move(report));
    res.status = reportStatus_;
    cv_.notify_all();
  });
  port_ = port == 0 ? svr.bind_to_any_port("127.0.0.1") : (svr.bind_to_port("127.0.0.1", port) ? port : -1);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 200 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

NetCollector::~NetCollector() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
  }
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string NetCollector::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void NetCollector::setRelease(std::string release) {
  std::lock_guard lock(mu_);
  release_ = std::move(release);
}
void NetCollector::setLatestStatus(int status) {
  std::lock_guard lock(mu_);
  latestStatus_ = status;
}
void NetCollector::setCollectStatus(int status) {
  std::lock_guard lock(mu_);
  collectStatus_ = status;
}
void NetCollector::setReportStatus(int status) {
  std::lock_guard lock(mu_);
  reportStatus_ = status;
}
void NetCollector::setDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  delay_ = delay;
}
int NetCollector::latestRequests() const {
  std::lock_guard lock(mu_);
  return latestRequests_;
}
std::vector<NetCollector::Hit> NetCollector::hits() const {
  std::lock_guard lock(mu_);
  return hits_;
}
std::vector<NetCollector::CrashReport> NetCollector::reports() const {
  std::lock_guard lock(mu_);
  return reports_;
}
bool NetCollector::waitForReports(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return reports_.size() >= n; });
}
bool NetCollector::waitForHits(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return hits_.size() >= n; });
}

void NetCollector::recordTo(std::string path) {
  std::lock_guard lock(mu_);
  recordPath_ = std::move(path);
}

void NetCollector::record(const std::string& line) {
  std::lock_guard lock(mu_);
  if (recordPath_.empty()) return;
  std::ofstream out(recordPath_, std::ios::app);
  out << line << "\n";
}

std::string NetCollector::param(const Hit& hit, const std::string& name) {
  for (const auto& [k, v] : hit) {
    if (k == name) return v;
  }
  return "";
}

}  // namespace velka::testing
