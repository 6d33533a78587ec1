// A server that accepts and never answers must not hang the program: the API request (and the
// token request before it) and the update check against silent servers on loopback end within
// their bounds, with the failure explained (the update check only reports an unknown version).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "run_process.h"

namespace velka::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

/// Listens on 127.0.0.1 and accepts every connection but answers nothing, holding the
/// connections open until it stops; with `answerLogin` it answers the token request of the
/// workspace API (and only that).
class SilentServer {
 public:
  explicit SilentServer(bool answerLogin) : answerLogin_(answerLogin) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& [fd, pending] : clients_) ::close(fd);
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_; }

 private:
  void serve() {
    while (!stop_) {
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      for (auto& [fd, pending] : clients_) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          clients_[c];
          ++accepted_;
        }
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        std::string& pending = clients_[fds[i].fd];
        if (n > 0) pending.append(buf, static_cast<std::size_t>(n));
        // Answer a complete token request; keep every other connection waiting for ever.
        if (answerLogin_ && pending.find("/authenticate") != std::string::npos &&
            pending.find("\r\n\r\n") != std::string::npos && pending.find("}\n") != std::string::npos) {
          const std::string body = R"({"access_token":"silent-token","token_type":"bearer","expires_in":3600})";
          const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
          (void)!::write(fds[i].fd, answer.data(), answer.size());
          ::shutdown(fds[i].fd, SHUT_WR);
          pending.clear();
        }
        if (n == 0) {
          ::close(fds[i].fd);
          clients_.erase(fds[i].fd);
        }
      }
    }
  }

  bool answerLogin_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::map<int, std::string> clients_;
  std::thread thread_;
};

struct Timed {
  ProcessResult result;
  std::chrono::milliseconds took{0};
};

Timed timed(const ProcessSpec& spec) {
  auto start = Clock::now();
  Timed t{runProcess(spec), {}};
  t.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return t;
}

class SilentServers : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velka-silent-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home = tmpl;
    std::filesystem::create_directories(home / "tmp");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  /// A run with its own configuration and cache (`name`): an open store is held by its process.
  ProcessSpec program(std::vector<std::string> argv, const std::string& workspace, const std::string& name) const {
    ProcessSpec spec;
    spec.argv = std::move(argv);
    spec.env = {{"HOME", home.string()},
                {"XDG_CONFIG_HOME", (home / name).string()},
                {"TMPDIR", (home / "tmp").string()},
                {"NO_PROXY", "*"},
                {"VELKA_URL", workspace},
                {"VELKA_EMAIL", "user@example.com"},
                {"VELKA_PASSWORD", "correct horse"},
                {"VELKA_UPDATE_SITE", site.url()},
                {"VELKA_CRASH_REPORT_URL", "http://127.0.0.1:9/entries"},
                {"VELKA_ANALYTICS_URL", "http://127.0.0.1:9/collect"},
                {"VELKA_IPINFO_URL", "http://127.0.0.1:9"},
                {"VELKA_FALLBACK_DNS", "127.0.0.1:9"}};
    spec.unset = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
    spec.cwd = home.string();
    spec.timeout = 150s;  // far beyond every bound: reaching it means the program hung
    return spec;
  }

  std::filesystem::path home;
  SilentServer site{false};
};

// All three run at once: the test takes as long as the longest bound (the API's minute).
TEST_F(SilentServers, NeverHangTheProgram) {
  SilentServer silentApi(false), loginOnly(true);
  ASSERT_GT(silentApi.port(), 0);
  ASSERT_GT(loginOnly.port(), 0);
  ASSERT_GT(site.port(), 0);

  auto tokenFetch = std::async(std::launch::async, [&] {
    return timed(program({VELKA_BINARY, "ping"}, silentApi.url(), "token"));
  });
  auto apiRequest = std::async(std::launch::async, [&] {
    return timed(program({VELKA_BINARY, "request", "apps"}, loginOnly.url(), "request"));
  });
  // The update check of the release build (the program under test is a development build,
  // which never contacts the release site).
  auto updateCheck = std::async(std::launch::async, [&] {
    return timed(program({VELKA_RELEASE_BINARY, "--cache", (home / "velka.db").string(), "--log-file",
                          (home / "driver.log").string(), "check-updates"},
                         "http://127.0.0.1:9", "update"));
  });

  auto token = tokenFetch.get();
  EXPECT_FALSE(token.result.timedOut) << "ping hung on a workspace that never answers";
  EXPECT_EQ(token.result.status, 255);
  EXPECT_THAT(token.result.err, HasSubstr("Get " + silentApi.url() + "/api/v1/ping"));
  EXPECT_THAT(token.result.err, HasSubstr("The server did not respond"));
  EXPECT_GE(token.took, 55s);
  EXPECT_LE(token.took, 90s);

  auto request = apiRequest.get();
  EXPECT_FALSE(request.result.timedOut) << "request hung on a workspace that never answers";
  EXPECT_EQ(request.result.status, 255);
  // The session's ping is the first request after the token.
  EXPECT_THAT(request.result.err, HasSubstr("Get " + loginOnly.url() + "/api/v1/"));
  EXPECT_THAT(request.result.err, HasSubstr("The server did not respond"));
  EXPECT_GE(request.took, 55s);
  EXPECT_LE(request.took, 90s);
  EXPECT_GE(loginOnly.accepted(), 2) << "the token request and the API request";

  auto update = updateCheck.get();
  EXPECT_FALSE(update.result.timedOut) << "check-updates hung on a release site that never answers";
  EXPECT_EQ(update.result.status, 0) << update.result.err;
  EXPECT_THAT(update.result.out, HasSubstr("Running unknown version: "));
  EXPECT_LE(update.took, 40s);
  EXPECT_GE(site.accepted(), 1);
}

}  // namespace
}  // namespace velka::e2e
