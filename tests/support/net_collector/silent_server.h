#pragma once
// A service behind a firewall that lets connections through and never answers: a TCP listener
// on 127.0.0.1 that accepts every connection, reads nothing, writes nothing, and holds it open
// until it is destroyed. It counts the connections made, so tests can tell whether the program
// asked at all.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace velka::testing {

class SilentServer {
 public:
  /// Starts listening on a free port of 127.0.0.1.
  SilentServer();
  /// Closes the held connections and the listener; joins the accepting thread.
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }
  /// "http://127.0.0.1:PORT".
  std::string baseUrl() const;
  /// Connections accepted so far.
  int connections() const { return connections_.load(); }

 private:
  void acceptLoop();

  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  int port_ = -1;
  std::atomic<int> connections_{0};
  std::vector<int> held_;
  std::thread thread_;
};

/// The address of a loopback port nobody listens on: connections to it are refused at once.
std::string refusingUrl();

}  // namespace velka::testing
