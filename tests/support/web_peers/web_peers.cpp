#include "web_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace velka::testing {

namespace {

int bindAny(int type, int port) {
  int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int boundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

bool tcpAnswers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

Result<int> spawn(const std::vector<std::string>& argv, const std::filesystem::path& logFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail("cannot start " + argv[0] + ": " + std::strerror(rc));
  return static_cast<int>(pid);
}

bool exited(int pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int freePort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int tcp = bindAny(SOCK_STREAM, 0);
    if (tcp < 0) continue;
    int port = boundPort(tcp);
    int udp = bindAny(SOCK_DGRAM, port);
    ::close(tcp);
    if (udp >= 0) {
      ::close(udp);
      return port;
    }
  }
  return 0;
}

void Daemon::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!exited(pid_)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
}

Result<std::unique_ptr<NsdServer>> NsdServer::start(const std::filesystem::path& dir,
                                                    const std::map<std::string, std::string>& zones) {
  std::filesystem::create_directories(dir);
  auto server = std::make_unique<NsdServer>();
  server->port_ = freePort();
  std::ofstream conf(dir / "nsd.conf");
  conf << "server:\n"
       << "  ip-address: 127.0.0.1\n"
       << "  port: " << server->port_ << "\n"
       << "  do-ip6: no\n"
       << "  username: \"\"\n"
       << "  chroot: \"\"\n"
       << "  zonesdir: \"" << dir.string() << "\"\n"
       << "  pidfile: \"" << (dir / "nsd.pid").string() << "\"\n"
       << "  xfrdfile: \"" << (dir / "xfrd.state").string() << "\"\n"
       << "  zonelistfile: \"" << (dir / "zone.list").string() << "\"\n"
       << "  xfrdir: \"" << dir.string() << "\"\n"
       << "  database: \"\"\n"
       << "  server-count: 1\n"
       << "  verbosity: 1\n"
       << "remote-control:\n"
       << "  control-enable: no\n";
  int n = 0;
  for (const auto& [origin, text] : zones) {
    std::string file = "zone" + std::to_string(n++) + ".zone";
    std::ofstream(dir / file) << text;
    conf << "zone:\n  name: \"" << origin << "\"\n  zonefile: \"" << file << "\"\n";
  }
  conf.close();
  auto pid = spawn({"nsd", "-d", "-c", (dir / "nsd.conf").string()}, dir / "nsd.log");
  if (!pid) return fail(pid.error());
  server->daemon_ = Daemon(*pid);
  // Ready once it answers a question over UDP (its listening sockets exist before it serves).
  std::string origin = zones.empty() ? "." : zones.begin()->first;
  std::string probe = "dig +time=1 +tries=1 -p " + std::to_string(server->port_) + " @127.0.0.1 " + origin +
                      " SOA 2>/dev/null | grep -q 'status: NOERROR'";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::system(probe.c_str()) != 0) {
    if (exited(*pid)) return fail("nsd ended: " + slurp(dir / "nsd.log"));
    if (std::chrono::steady_clock::now() > deadline) return fail("nsd did not answer: " + slurp(dir / "nsd.log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return server;
}

Result<std::unique_ptr<NginxServer>> NginxServer::start(const std::filesystem::path& dir, const std::string& servers,
                                                        int portCount, const std::filesystem::path& root) {
  std::filesystem::create_directories(dir);
  auto server = std::make_unique<NginxServer>();
  std::string text = servers;
  for (int i = 0; i < portCount; ++i) {
    server->ports_.push_back(freePort());
    std::string key = "@PORT" + std::to_string(i) + "@";
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
      text.replace(at, key.size(), std::to_string(server->ports_.back()));
  }
  for (auto at = text.find("@ROOT@"); at != std::string::npos; at = text.find("@ROOT@"))
    text.replace(at, 6, root.string());
  std::ofstream conf(dir / "nginx.conf");
  conf << "worker_processes 1;\n"
       << "pid " << (dir / "nginx.pid").string() << ";\n"
       << "error_log " << (dir / "error.log").string() << ";\n"
       << "events { worker_connections 256; }\n"
       << "http {\n"
       << "  access_log off;\n"
       << "  client_body_temp_path " << dir.string() << "/body;\n"
       << "  proxy_temp_path " << dir.string() << "/proxy;\n"
       << "  fastcgi_temp_path " << dir.string() << "/fastcgi;\n"
       << "  uwsgi_temp_path " << dir.string() << "/uwsgi;\n"
       << "  scgi_temp_path " << dir.string() << "/scgi;\n"
       << "  types { text/html html; application/json json; text/plain txt; }\n"
       << "  default_type application/octet-stream;\n"
       << text << "\n}\n";
  conf.close();
  auto pid = spawn({"nginx", "-c", (dir / "nginx.conf").string(), "-p", dir.string(), "-g", "daemon off;"},
                   dir / "nginx.out");
  if (!pid) return fail(pid.error());
  server->daemon_ = Daemon(*pid);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (int port : server->ports_) {
    while (!tcpAnswers(port)) {
      if (exited(*pid)) return fail("nginx ended: " + slurp(dir / "nginx.out") + slurp(dir / "error.log"));
      if (std::chrono::steady_clock::now() > deadline) return fail("nginx did not answer");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return server;
}

IpinfoStandIn::IpinfoStandIn() : server_(std::make_unique<httplib::Server>()) {
  server_->Get(R"(/([^/]+)/org)", [this](const httplib::Request& req, httplib::Response& res) {
    std::string address = req.matches[1];
    int failStatus = 0;
    std::chrono::milliseconds failDelay{0};
    {
      std::lock_guard lock(mu_);
      ++counts_[address];
      failStatus = failStatus_;
      failDelay = failDelay_;
    }
    if (failStatus != 0) {
      std::this_thread::sleep_for(failDelay);
      res.status = failStatus;
      res.set_content("unavailable\n", "text/plain");
      return;
    }
    res.set_content("  AS64500 Org of " + address + "\n", "text/plain");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

IpinfoStandIn::~IpinfoStandIn() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::map<std::string, int> IpinfoStandIn::counts() const {
  std::lock_guard lock(mu_);
  return counts_;
}

void IpinfoStandIn::reset() {
  std::lock_guard lock(mu_);
  counts_.clear();
  failStatus_ = 0;
  failDelay_ = std::chrono::milliseconds(0);
}

void IpinfoStandIn::failWith(int status, std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  failStatus_ = status;
  failDelay_ = delay;
}

namespace {

// A reply to `query` (its header and question copied) with one A record for the question's
// name (a pointer to it) holding `address`.
std::string dnsReply(std::string_view query, std::size_t questionEnd, const std::string& address) {
  std::string reply(query.substr(0, questionEnd));
  reply[2] = static_cast<char>(0x81);  // an answer, recursion desired
  reply[3] = static_cast<char>(0x80);  // recursion available, no error
  reply[6] = 0;
  reply[7] = 1;
  reply[8] = reply[9] = reply[10] = reply[11] = 0;
  unsigned char rr[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 0, 0, 0, 0};
  ::inet_pton(AF_INET, address.c_str(), rr + 12);
  reply.append(reinterpret_cast<const char*>(rr), sizeof rr);
  return reply;
}

}  // namespace

SpoofingDns::SpoofingDns(std::string address) : truth_(std::move(address)) {
  fd_ = bindAny(SOCK_DGRAM, 0);
  other_ = bindAny(SOCK_DGRAM, 0);
  if (fd_ >= 0) port_ = boundPort(fd_);
  thread_ = std::thread([this] { serve(); });
}

SpoofingDns::~SpoofingDns() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  if (other_ >= 0) ::close(other_);
}

void SpoofingDns::serve() {
  char buf[512];
  while (!stop_ && fd_ >= 0) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 17) continue;
    std::string_view query(buf, static_cast<std::size_t>(n));
    std::size_t end = 12;
    while (end < query.size() && query[end] != 0) end += 1 + static_cast<unsigned char>(query[end]);
    end += 5;
    if (end > query.size()) continue;
    auto send = [&](int fd, const std::string& datagram) {
      ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    };
    std::string wrongId = dnsReply(query, end, "203.0.113.66");
    wrongId[0] = static_cast<char>(wrongId[0] ^ 0x5A);
    send(fd_, wrongId);
    std::string otherName = dnsReply(query, end, "203.0.113.66");
    otherName[13] = otherName[13] == 'x' ? 'y' : 'x';
    send(fd_, otherName);
    if (other_ >= 0) send(other_, dnsReply(query, end, "203.0.113.66"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    send(fd_, dnsReply(query, end, truth_));
  }
}

RawWebServer::RawWebServer(std::map<std::string, std::string> responses) : responses_(std::move(responses)) {
  fd_ = bindAny(SOCK_STREAM, 0);
  if (fd_ >= 0) {
    ::listen(fd_, 64);
    port_ = boundPort(fd_);
  }
  thread_ = std::thread([this] { serve(); });
}

RawWebServer::~RawWebServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mu_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
  if (fd_ >= 0) ::close(fd_);
}

void RawWebServer::serve() {
  while (!stop_ && fd_ >= 0) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) continue;
    std::lock_guard lock(mu_);
    connections_.emplace_back([this, client] { answer(client); });
  }
}

void RawWebServer::answer(int fd) {
  std::string request;
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 && !stop_ &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  std::size_t sp = request.find(' ');
  std::size_t sp2 = sp == std::string::npos ? sp : request.find(' ', sp + 1);
  std::string path = sp2 == std::string::npos ? "" : request.substr(sp + 1, sp2 - sp - 1);
  auto it = responses_.find(path);
  std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  const std::string& out = it != responses_.end() ? it->second : notFound;
  // The client may stop reading at any point (that is the point of most of these answers).
  std::size_t sent = 0;
  while (sent < out.size() && !stop_) {
    ssize_t n = ::send(fd, out.data() + sent, std::min<std::size_t>(out.size() - sent, 65536), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

Blackhole::Blackhole() {
  fd_ = bindAny(SOCK_STREAM, 0);
  if (fd_ >= 0) {
    ::listen(fd_, 64);
    port_ = boundPort(fd_);
  }
}

Blackhole::~Blackhole() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace velka::testing
