#pragma once
// Real peers of the web analysis on loopback: nsd serving test zones, nginx serving fixture
// sites, an IP-information stand-in. Each is started on free ports, waited for (bounded) and
// stopped by its PID; nothing listens beyond 127.0.0.1.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace httplib {
class Server;
}

namespace velka::testing {

/// A port on 127.0.0.1 that was free (TCP and UDP) a moment ago.
int freePort();

/// A child process stopped (SIGTERM, then SIGKILL after 5 s) when the handle goes.
class Daemon {
 public:
  Daemon() = default;
  explicit Daemon(int pid) : pid_(pid) {}
  ~Daemon() { stop(); }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  Daemon& operator=(Daemon&& other) noexcept {
    if (this != &other) {
      stop();
      pid_ = other.pid_;
      other.pid_ = -1;
    }
    return *this;
  }
  void stop();
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
};

/// nsd authoritative for the given zones (origin -> zone file text) on 127.0.0.1:port().
class NsdServer {
 public:
  static Result<std::unique_ptr<NsdServer>> start(const std::filesystem::path& dir,
                                                  const std::map<std::string, std::string>& zones);
  int port() const { return port_; }
  /// "127.0.0.1:PORT".
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  Daemon daemon_;
};

/// nginx with the given server blocks; "@PORTn@" in the text stands for the n-th port of
/// ports() (n from 0), "@ROOT@" for `root`.
class NginxServer {
 public:
  static Result<std::unique_ptr<NginxServer>> start(const std::filesystem::path& dir, const std::string& servers,
                                                    int portCount, const std::filesystem::path& root);
  const std::vector<int>& ports() const { return ports_; }

 private:
  std::vector<int> ports_;
  Daemon daemon_;
};

/// Answers GET /<address>/org with "AS64500 Org of <address>\n" and counts requests per address.
class IpinfoStandIn {
 public:
  IpinfoStandIn();
  ~IpinfoStandIn();
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::map<std::string, int> counts() const;
  /// Clears the counts and answers normally again.
  void reset();
  /// From now on every request is held for `delay`, then answered with `status` and no
  /// organisation (a service in trouble).
  void failWith(int status, std::chrono::milliseconds delay);

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, int> counts_;
  int failStatus_ = 0;
  std::chrono::milliseconds failDelay_{0};
};

/// A DNS server on 127.0.0.1:port() that answers every A question truthfully with `address`,
/// but first sends forgeries a spoofer off the path could send: a reply with another id, one for
/// another question, and a reply with the right id and question from another port, each
/// carrying the address 203.0.113.66.
class SpoofingDns {
 public:
  explicit SpoofingDns(std::string address);
  ~SpoofingDns();
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void serve();
  std::string truth_;
  int fd_ = -1;
  int other_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

/// A web server on 127.0.0.1:port() that answers each path with fixed bytes, status line,
/// headers and body exactly as given (broken framing, lying lengths and all), then closes the
/// connection. Paths it does not know get a 404.
class RawWebServer {
 public:
  explicit RawWebServer(std::map<std::string, std::string> responses);
  ~RawWebServer();
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void serve();
  void answer(int fd);
  std::map<std::string, std::string> responses_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::thread> connections_;
};

/// A TCP listener on 127.0.0.1 that accepts nothing: connections wait for ever for an answer.
class Blackhole {
 public:
  Blackhole();
  ~Blackhole();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace velka::testing
