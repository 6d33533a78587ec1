#pragma once
// A stand-in for the outside services the program reports to, on loopback (plain HTTP):
//   GET  /velka-<system>-<arch>-latest   302 to /download/<release>/velka-<system>-<arch>
//   POST /collect                        analytics hits (form bodies), kept in order
//   POST /entries                        crash reports (JSON bodies and the X-ApiKey header)
// Answers can be turned into failures on demand, and everything received is kept so tests can
// assert on it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace velka::testing {

class NetCollector {
 public:
  /// One analytics hit: its form parameters in the order sent.
  using Hit = std::vector<std::pair<std::string, std::string>>;
  struct CrashReport {
    std::string apiKey;
    std::string contentType;
    std::string body;
  };

  /// Starts listening on 127.0.0.1 (port 0: a free one).
  explicit NetCollector(int port = 0);
  /// Stops and joins the server.
  ~NetCollector();
  NetCollector(const NetCollector&) = delete;
  NetCollector& operator=(const NetCollector&) = delete;

  int port() const { return port_; }
  /// "http://127.0.0.1:PORT".
  std::string baseUrl() const;

  /// Release folder the "latest" redirect points into (default "v3.10.0").
  void setRelease(std::string release);
  /// Status of the "latest" answer (default 302; 200 answers without a Location).
  void setLatestStatus(int status);
  /// Status answered to hits and reports (defaults 200 and 202).
  void setCollectStatus(int status);
  void setReportStatus(int status);
  /// Delay before answering anything.
  void setDelay(std::chrono::milliseconds delay);

  int latestRequests() const;
  std::vector<Hit> hits() const;
  std::vector<CrashReport> reports() const;
  /// Waits until at least `n` reports (hits) arrived or `timeout` passed; whether they did.
  bool waitForReports(std::size_t n, std::chrono::milliseconds timeout) const;
  bool waitForHits(std::size_t n, std::chrono::milliseconds timeout) const;

  /// Writes each received hit and report as a JSON line to `path` as well (standalone mode).
  void recordTo(std::string path);

  /// The value of `name` in a hit, or "".
  static std::string param(const Hit& hit, const std::string& name);

 private:
  void record(const std::string& line);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::string release_ = "v3.10.0";
  int latestStatus_ = 302;
  int collectStatus_ = 200;
  int reportStatus_ = 202;
  std::chrono::milliseconds delay_{0};
  int latestRequests_ = 0;
  std::vector<Hit> hits_;
  std::vector<CrashReport> reports_;
  std::string recordPath_;
  bool stopping_ = false;
};

}  // namespace velka::testing
