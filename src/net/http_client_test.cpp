#include "net/http_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sched.h>
#include <stdlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <thread>

#include "base/io.h"
#include "base/log.h"
#include "silent_server.h"

namespace velka::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/// A scratch folder with a test authority, a server certificate for localhost/127.0.0.1 and a
/// client certificate, all made by the openssl tool.
class Pki {
 public:
  Pki() {
    char tmpl[] = "/tmp/velka-net-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::string d = dir_.string();
    std::string script =
        "set -e; cd '" + d + "'; "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=velka-test-ca "
        ">/dev/null 2>&1; "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost >/dev/null 2>&1; "
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.ext; "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile san.ext >/dev/null 2>&1; "
        "openssl req -newkey rsa:2048 -nodes -keyout client.key -out client.csr -subj /CN=velka-client >/dev/null 2>&1; "
        "openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out client.pem -days 2 "
        ">/dev/null 2>&1; "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2 -subj /CN=other "
        ">/dev/null 2>&1";
    ok_ = std::system(("timeout 60 bash -c \"" + script + "\"").c_str()) == 0;
  }
  ~Pki() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  bool ok_ = false;
};

Pki& pki() {
  static Pki p;
  return p;
}

/// An httplib server on a free loopback port, listening on its own thread until destroyed.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
    server_->set_keep_alive_timeout(1);
    server_->set_read_timeout(5, 0);
    server_->set_write_timeout(5, 0);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 200 && !server_->is_running(); ++i) std::this_thread::sleep_for(10ms);
  }
  ~LoopbackServer() {
    stopping_ = true;
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }
  httplib::Server& server() { return *server_; }
  bool stopping() const { return stopping_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;
  std::atomic<bool> stopping_{false};
};

/// Sleeps up to `d`, returning early when the server stops.
void nap(const LoopbackServer* s, std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until && (s == nullptr || !s->stopping())) std::this_thread::sleep_for(10ms);
}

void addRoutes(httplib::Server& svr, const LoopbackServer** self) {
  svr.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
  svr.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    res.set_redirect(n == 0 ? "/ok" : "/hop/" + std::to_string(n - 1));
  });
  svr.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  svr.Get("/latest", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/download/v3.10.0/velka-linux-64", 302);
  });
  svr.Get("/slow", [self](const httplib::Request&, httplib::Response& res) {
    nap(*self, 5000ms);
    res.set_content("late", "text/plain");
  });
  svr.Get("/slow-body", [self](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [self](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("first", 5);
        return true;
      }
      nap(*self, 5000ms);
      sink.done();
      return true;
    });
  });
  // Sent as octets, which the server does not compress (a compressor would hold the start back).
  svr.Get("/stall", [self](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [self](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write(std::string(600, 'x').data(), 600);
      nap(*self, 5000ms);
      sink.done();
      return true;
    });
  });
  svr.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(3 << 20, 'x'), "application/octet-stream");
  });
  svr.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    std::string out = req.method + "|" + req.get_header_value("Content-Type") + "|" + req.body;
    res.set_content(out, "text/plain");
  });
  svr.Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + "|" + req.body, "text/plain");
  });
  svr.Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
    std::string out;
    for (const auto& [name, f] : req.files) out += name + "=" + f.filename + ":" + f.content_type + ":" + f.content + ";";
    res.set_content(out, "text/plain");
  });
  svr.Get("/agent", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("User-Agent") + "|" + req.get_header_value("X-Test"), "text/plain");
  });
}

struct HttpsServer {
  const LoopbackServer* self = nullptr;
  std::unique_ptr<LoopbackServer> server;
  explicit HttpsServer(bool requireClientCert = false) {
    std::unique_ptr<httplib::Server> svr;
    if (requireClientCert) {
      svr = std::make_unique<httplib::SSLServer>(pki().path("server.pem").c_str(), pki().path("server.key").c_str(),
                                                 pki().path("ca.pem").c_str());
    } else {
      svr = std::make_unique<httplib::SSLServer>(pki().path("server.pem").c_str(), pki().path("server.key").c_str());
    }
    addRoutes(*svr, &self);
    server = std::make_unique<LoopbackServer>(std::move(svr));
    self = server.get();
  }
  std::string url(std::string_view path) const {
    return "https://localhost:" + std::to_string(server->port()) + std::string(path);
  }
};

struct PlainServer {
  const LoopbackServer* self = nullptr;
  std::unique_ptr<LoopbackServer> server;
  PlainServer() {
    auto svr = std::make_unique<httplib::Server>();
    addRoutes(*svr, &self);
    server = std::make_unique<LoopbackServer>(std::move(svr));
    self = server.get();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server->port()) + std::string(path);
  }
};

std::shared_ptr<CurlClient> trustingClient(ClientOptions o = {}) {
  o.tls.caFile = pki().path("ca.pem");
  if (o.timeout.count() == 0) o.timeout = 10s;
  auto c = CurlClient::create(o);
  EXPECT_TRUE(c.has_value()) << c.error().text();
  return *c;
}

http::Request get(std::string url) {
  http::Request r;
  r.url = std::move(url);
  return r;
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pki().ok()) GTEST_SKIP() << "openssl could not make test certificates";
  }
};

TEST_F(HttpClientTest, FollowsRedirectsUpToTen) {
  HttpsServer s;
  auto client = trustingClient();
  auto r = client->send(get(s.url("/hop/9")));  // 10 redirects, then the page
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello");
  EXPECT_EQ(r->effectiveUrl, s.url("/ok"));

  auto tooMany = client->send(get(s.url("/hop/10")));
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().kind(), kURLError);
  EXPECT_TRUE(tooMany.error().text().ends_with("stopped after 10 redirects")) << tooMany.error().text();

  auto loop = client->send(get(s.url("/loop")));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().text(), "Get \"" + s.url("/loop") + "\": stopped after 10 redirects");
  EXPECT_EQ(loop.error().str("Op"), "Get");
  ASSERT_NE(loop.error().unwrap(), nullptr);
  EXPECT_EQ(loop.error().unwrap()->text(), "stopped after 10 redirects");
}

TEST_F(HttpClientTest, NoRedirectModeGivesTheRedirectItself) {
  HttpsServer s;
  ClientOptions o;
  o.followRedirects = false;
  auto r = trustingClient(o)->send(get(s.url("/latest")));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(http::headerValue(r->headers, "location"), "/download/v3.10.0/velka-linux-64");
}

TEST_F(HttpClientTest, TimeOutWhileAwaitingHeadersAndWhileReadingBody) {
  // Plain HTTP and a generous limit, so a slow machine still gets its headers in time.
  PlainServer s;
  ClientOptions o;
  o.timeout = 1500ms;
  auto client = trustingClient(o);
  auto start = std::chrono::steady_clock::now();
  auto r = client->send(get(s.url("/slow")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2900ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), kURLError);
  EXPECT_EQ(r.error().text(),
            "Get \"" + s.url("/slow") + "\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
  EXPECT_EQ(r.error().str("Timeout"), "true");

  auto body = client->send(get(s.url("/slow-body")));
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().text().ends_with("(Client.Timeout or context cancellation while reading body)"))
      << body.error().text();

  // A per-request time-out overrides the client's.
  SendOptions longer;
  longer.timeout = 10s;
  auto ok = client->send(get(s.url("/ok")), longer);
  EXPECT_TRUE(ok);
}

TEST_F(HttpClientTest, StopTokenAbortsAWaitAndStatusComesBeforeTheBody) {
  PlainServer s;
  auto client = trustingClient(ClientOptions{});
  std::stop_source stop;
  SendOptions options;
  options.stop = stop.get_token();
  std::jthread stopper([&stop] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = client->send(get(s.url("/slow")), options);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Get \"" + s.url("/slow") + "\": context canceled");

  // The status is told once, before the first body byte, and not for a redirect that is followed.
  std::vector<std::string> events;
  SendOptions seen;
  seen.onStatus = [&events](long status) { events.push_back("status " + std::to_string(status)); };
  seen.sink = [&events](std::string_view chunk) {
    events.push_back("body " + std::string(chunk));
    return true;
  };
  ASSERT_TRUE(client->send(get(s.url("/hop/1")), seen));
  EXPECT_EQ(events, (std::vector<std::string>{"status 200", "body hello"}));
}

TEST_F(HttpClientTest, StopCancelsARequestAtOnce) {
  testing::SilentServer silent;
  auto client = trustingClient();  // no overall time-out: only the stop ends the wait
  std::stop_source stop;
  SendOptions options;
  options.stop = stop.get_token();
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = client->send(get(silent.baseUrl() + "/collect"), options);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), kURLError);
  EXPECT_EQ(r.error().text(), "Get \"" + silent.baseUrl() + "/collect\": context canceled");
  EXPECT_EQ(silent.connections(), 1);

  // Stopped before it starts: nothing is sent.
  auto late = client->send(get(silent.baseUrl() + "/collect"), options);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().text().ends_with("context canceled"));
  EXPECT_EQ(silent.connections(), 1);

  // A stop that never comes changes nothing.
  PlainServer s;
  std::stop_source unused;
  SendOptions cancellable;
  cancellable.stop = unused.get_token();
  auto ok = client->send(get(s.url("/ok")), cancellable);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->status, 200);
}

TEST_F(HttpClientTest, VerifiesServerCertificateUnlessInsecure) {
  HttpsServer s;
  ClientOptions plain;
  plain.timeout = 10s;
  auto strict = *CurlClient::create(plain);
  auto r = strict->send(get(s.url("/ok")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), kURLError);
  EXPECT_TRUE(r.error().text().starts_with("Get \"" + s.url("/ok") + "\": tls: failed to verify certificate: x509: "))
      << r.error().text();

  ClientOptions insecure = plain;
  insecure.tls.insecure = true;
  auto lax = *CurlClient::create(insecure);
  auto ok = lax->send(get(s.url("/ok")));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->body, "hello");

  // A certificate from another authority is refused too.
  ClientOptions wrongCa = plain;
  wrongCa.tls.caFile = pki().path("other.pem");
  EXPECT_FALSE((*CurlClient::create(wrongCa))->send(get(s.url("/ok"))));
}

TEST_F(HttpClientTest, PresentsClientCertificate) {
  HttpsServer s(/*requireClientCert=*/true);
  auto without = trustingClient()->send(get(s.url("/ok")));
  EXPECT_FALSE(without);

  ClientOptions o;
  o.tls.certFile = pki().path("client.pem");
  o.tls.keyFile = pki().path("client.key");
  auto with = trustingClient(o)->send(get(s.url("/ok")));
  ASSERT_TRUE(with) << with.error().text();
  EXPECT_EQ(with->body, "hello");
}

TEST_F(HttpClientTest, RefusesUnusableClientCertificates) {
  struct Case {
    std::string cert, key, text;
  };
  std::vector<Case> cases = {
      {pki().path("client.pem"), pki().path("server.key"), "tls: private key does not match public key"},
      {pki().path("missing.pem"), pki().path("client.key"),
       "open " + pki().path("missing.pem") + ": no such file or directory"},
      {pki().path("client.pem"), "", "open : no such file or directory"},
      {pki().path("san.ext"), pki().path("client.key"), "tls: failed to find any PEM data in certificate input"},
  };
  for (const auto& c : cases) {
    ClientOptions o;
    o.tls.certFile = c.cert;
    o.tls.keyFile = c.key;
    auto made = CurlClient::create(o);
    ASSERT_FALSE(made) << c.cert;
    EXPECT_EQ(made.error().kind(), kTransportError);
    EXPECT_EQ(made.error().text(), c.text);
  }
}

TEST_F(HttpClientTest, WritesNssKeyLog) {
  HttpsServer s;
  fs::path file = pki().dir() / "keylog" / "nested" / "keys.log";
  std::ofstream(pki().path("stale")) << "x";
  ClientOptions o;
  o.tls.keyLogFile = file.string();
  auto client = trustingClient(o);
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(readFile(file), "# SSL/TLS secrets log file, generated by velka\n");
  ASSERT_TRUE(client->send(get(s.url("/ok"))));
  std::string log = readFile(file);
  EXPECT_TRUE(log.starts_with("# SSL/TLS secrets log file, generated by velka\n"));
  // TLS 1.3 secrets (or the TLS 1.2 master secret) in NSS form: LABEL <client random hex> <secret hex>.
  EXPECT_TRUE(log.find("CLIENT_TRAFFIC_SECRET_0 ") != std::string::npos ||
              log.find("CLIENT_RANDOM ") != std::string::npos)
      << log;

  // Making a client again truncates the earlier content.
  auto again = trustingClient(o);
  EXPECT_EQ(readFile(file), "# SSL/TLS secrets log file, generated by velka\n");

  // A key-log path whose folder cannot be made fails the client.
  ClientOptions bad;
  bad.tls.keyLogFile = pki().path("stale") + "/keys.log";
  auto refused = CurlClient::create(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), kTransportError);
}

TEST_F(HttpClientTest, BodiesMultipartAndHeaders) {
  PlainServer s;
  auto client = trustingClient();

  http::Request post = get(s.url("/echo"));
  post.method = "POST";
  post.body = R"({"a":1})";
  post.headers = {{"Content-Type", "application/json"}};
  auto r = client->send(post);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, R"(POST|application/json|{"a":1})");

  http::Request put = get(s.url("/echo"));
  put.method = "put";
  put.body = "data";
  auto p = client->send(put);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->body, "PUT|data");

  fs::path file = pki().dir() / "upload.json";
  std::ofstream(file) << "file-content";
  http::Request up = get(s.url("/upload"));
  up.method = "POST";
  up.form = {{.name = "field", .data = "value", .filePath = "", .fileName = "", .contentType = ""},
             {.name = "file", .data = "", .filePath = file.string(), .fileName = "result.json", .contentType = "application/json"}};
  auto u = client->send(up);
  ASSERT_TRUE(u) << u.error().text();
  EXPECT_NE(u->body.find("field=::value;"), std::string::npos) << u->body;
  EXPECT_NE(u->body.find("file=result.json:application/json:file-content;"), std::string::npos) << u->body;

  up.form[1].filePath = (pki().dir() / "absent.json").string();
  auto missing = client->send(up);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + up.form[1].filePath + ": no such file or directory");

  ClientOptions withAgent;
  withAgent.userAgent = "velka/test";
  auto agent = trustingClient(withAgent)->send(get(s.url("/agent")));
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->body, "velka/test|");
  http::Request own = get(s.url("/agent"));
  own.headers = {{"User-Agent", "mine"}, {"X-Test", "1"}};
  EXPECT_EQ(trustingClient(withAgent)->send(own)->body, "mine|1");
  // The send's own headers take the place of the request's of the same name, case aside.
  SendOptions replacing;
  replacing.headers = {{"x-test", "2"}};
  EXPECT_EQ(trustingClient(withAgent)->send(own, replacing)->body, "mine|2");
  replacing.headers = {{"user-agent", "theirs"}};
  EXPECT_EQ(trustingClient(withAgent)->send(own, replacing)->body, "theirs|1");
}

TEST_F(HttpClientTest, StreamsLargeBodiesToASinkAndLimitsBodies) {
  PlainServer s;
  auto client = trustingClient();
  io::StringOutput out;
  SendOptions o;
  o.sink = sinkTo(out);
  auto r = client->send(get(s.url("/big")), o);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(out.str().size(), 3u << 20);

  SendOptions limited;
  limited.maxBodyBytes = 1000;
  auto l = client->send(get(s.url("/big")), limited);
  ASSERT_TRUE(l) << l.error().text();
  EXPECT_EQ(l->body.size(), 1000u);

  SendOptions refusing;
  refusing.sink = [](std::string_view) { return false; };
  auto f = client->send(get(s.url("/big")), refusing);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().kind(), kURLError);
}

// The limit can follow the answer's status: the body of one kind of answer read whole, of
// another only its first bytes, without waiting for a rest that comes late or never.
TEST_F(HttpClientTest, BodyLimitChosenByTheStatus) {
  PlainServer s;
  auto client = trustingClient();
  std::vector<long> seen;
  SendOptions o;
  o.bodyLimitFor = [&](long status) -> std::size_t {
    seen.push_back(status);
    return 3;
  };
  auto start = std::chrono::steady_clock::now();
  auto r = client->send(get(s.url("/stall")), o);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "xxx");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << "the late rest was waited for";
  EXPECT_EQ(seen, std::vector<long>{200});

  // Redirects are followed first: the limit is asked of the final answer only.
  seen.clear();
  o.bodyLimitFor = [&](long status) -> std::size_t {
    seen.push_back(status);
    return 0;
  };
  auto whole = client->send(get(s.url("/hop/2")), o);
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(whole->body, "hello");
  EXPECT_EQ(seen, std::vector<long>{200});
}

// libcurl's connection time-out covers TCP and TLS together; the handshake has its own.
TEST_F(HttpClientTest, TlsHandshakeHasItsOwnTimeOut) {
  EXPECT_EQ(ClientOptions{}.tlsHandshakeTimeout, 10s);
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);  // connections are taken by the kernel; nothing is said
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  ClientOptions o;
  o.tlsHandshakeTimeout = 1s;
  o.connectTimeout = 30s;
  o.timeout = 30s;
  auto client = trustingClient(o);
  auto start = std::chrono::steady_clock::now();
  auto r = client->send(get("https://127.0.0.1:" + port + "/x"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Get \"https://127.0.0.1:" + port + "/x\": net/http: TLS handshake timeout");
  EXPECT_EQ(r.error().str("Timeout"), "true");

  // Plain HTTP has no handshake: a silent server is waited for as long as the request may last.
  o.timeout = 2500ms;
  auto plain = trustingClient(o)->send(get("http://127.0.0.1:" + port + "/x"));
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().text().ends_with("(Client.Timeout exceeded while awaiting headers)")) << plain.error().text();
  ::close(listener);

  // A server that does answer is reached, the handshake well within the limit.
  HttpsServer s;
  auto ok = trustingClient(o)->send(get(s.url("/ok")));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->body, "hello");
}

TEST_F(HttpClientTest, StreamsRequestBodiesFromAnInput) {
  PlainServer s;
  auto client = trustingClient();
  std::string big(2 << 20, 'y');
  for (long long size : {static_cast<long long>(big.size()), -1LL}) {
    io::StringInput in(big);
    http::Request r = get(s.url("/echo"));
    r.method = "POST";
    r.headers = {{"Content-Type", "application/octet-stream"}};
    SendOptions o;
    o.bodyFrom = &in;
    o.bodySize = size;
    auto answer = client->send(r, o);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->body, "POST|application/octet-stream|" + big) << "size " << size;
  }
}

TEST_F(HttpClientTest, ConnectionRefused) {
  int port;
  {
    PlainServer s;
    port = s.server->port();
  }
  auto r = trustingClient()->send(get("http://127.0.0.1:" + std::to_string(port) + "/x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Get \"http://127.0.0.1:" + std::to_string(port) + "/x\": dial tcp 127.0.0.1:" +
                                  std::to_string(port) + ": connect: connection refused");
  ASSERT_NE(r.error().unwrap(), nullptr);
  EXPECT_EQ(r.error().unwrap()->kind(), kOpError);
}

/// Runs `body` in a child process with its own network namespace (no interface up) and with
/// host names looked up in /etc/hosts only, so that no query can leave the machine. Gives the
/// child's output, or nullopt when the namespaces cannot be made here.
std::optional<std::string> runIsolated(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    auto done = [&](int code, const std::string& text) {
      (void)!::write(fds[1], text.data(), text.size());
      ::_exit(code);
    };
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) done(3, "");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) done(3, "");
    char tmpl[] = "/tmp/velka-nss-XXXXXX";
    int fd = ::mkstemp(tmpl);
    static const char kNss[] = "hosts: files\n";
    if (fd < 0 || ::write(fd, kNss, sizeof(kNss) - 1) < 0) done(3, "");
    ::close(fd);
    if (::mount(tmpl, "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) done(3, "");
    ::unlink(tmpl);
    done(0, body());
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

TEST(HttpClientDns, UnknownHostIsANameResolutionError) {
  auto out = runIsolated([] {
    ClientOptions o;
    o.timeout = 10s;
    auto r = (*CurlClient::create(o))->send(get("https://no-such-host.velka.invalid/api/v1/ping"));
    if (r) return std::string("answered");
    const Error& e = r.error();
    const Error* dns = e.unwrap();
    return e.kind() + "|" + e.str("Op") + "|" + e.str("URL") + "|" + e.text() + "|" + (dns ? dns->kind() : "") + "|" +
           (dns ? dns->str("Err") + "|" + dns->str("Name") : "");
  });
  if (!out) GTEST_SKIP() << "cannot make network and mount namespaces here";
  EXPECT_EQ(*out,
            "URLError|Get|https://no-such-host.velka.invalid/api/v1/ping|"
            "Get \"https://no-such-host.velka.invalid/api/v1/ping\": dial tcp: lookup no-such-host.velka.invalid: "
            "no such host|DNSError|no such host|no-such-host.velka.invalid");
}

class ProxyEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : kNames) {
      if (const char* v = std::getenv(n)) saved_.emplace_back(n, v);
      ::unsetenv(n);
    }
  }
  void TearDown() override {
    for (const char* n : kNames) ::unsetenv(n);
    for (const auto& [n, v] : saved_) ::setenv(n.c_str(), v.c_str(), 1);
  }
  static constexpr const char* kNames[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                           "NO_PROXY",   "no_proxy",   "ALL_PROXY",   "all_proxy"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(ProxyEnvTest, ChoosesProxyFromEnvironment) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    const char* url;
    const char* proxy;
  };
  std::vector<Case> cases = {
      {{}, "https://api.example.com/", ""},
      {{{"HTTPS_PROXY", "http://p:3128"}}, "https://api.example.com/", "http://p:3128"},
      {{{"https_proxy", "p:3128"}}, "https://api.example.com/", "http://p:3128"},
      {{{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:1"}}, "https://a.example.com/", "http://upper:1"},
      {{{"HTTPS_PROXY", "http://p:1"}}, "http://a.example.com/", ""},
      {{{"HTTP_PROXY", "http://p:1"}}, "http://a.example.com/", "http://p:1"},
      {{{"http_proxy", "http://p:1"}}, "http://a.example.com/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https://localhost:8443/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https://127.0.0.1/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https://[::1]:443/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}}, "https://a.example.com/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}}, "https://example.com/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", ".example.com"}}, "https://example.com/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "other.org, .example.com"}}, "https://a.example.com/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "https://a.example.com/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https://10.1.2.3/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https://11.1.2.3/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "a.example.com:8443"}}, "https://a.example.com/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "a.example.com:443"}}, "https://a.example.com/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "notexample.com"}}, "https://example.com/", "http://p:1"},
  };
  for (const auto& c : cases) {
    for (const char* n : kNames) ::unsetenv(n);
    for (const auto& [k, v] : c.env) ::setenv(k, v, 1);
    EXPECT_EQ(proxyFor(c.url), c.proxy) << c.url << " with " << (c.env.empty() ? "" : c.env.back().second);
  }
}

TEST_F(ProxyEnvTest, SendsPlainRequestsThroughTheProxy) {
  auto svr = std::make_unique<httplib::Server>();
  std::string seenTarget, seenHost;
  std::mutex mu;
  svr->Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    seenTarget = req.target;
    seenHost = req.get_header_value("Host");
    res.set_content("via proxy", "text/plain");
  });
  LoopbackServer proxy(std::move(svr));
  ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  ClientOptions o;
  o.timeout = 10s;
  // The proxy answers itself; the address's host is never looked up here.
  auto r = (*CurlClient::create(o))->send(get("http://release.velka.invalid/velka-linux-64-latest"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "via proxy");
  std::lock_guard lock(mu);
  EXPECT_EQ(seenTarget, "http://release.velka.invalid/velka-linux-64-latest");
  EXPECT_EQ(seenHost, "release.velka.invalid");
}

TEST_F(HttpClientTest, DebugLogOfEveryRequestHoldsNoSecret) {
  PlainServer s;
  auto sink = std::make_shared<io::StringOutput>();
  log::Logger saved = log::global();
  log::global().setLevel(log::Level::Debug).setOutput(log::newJsonWriter(sink));
  // Credentials in the query too (the IP-information service takes its token there).
  http::Request r = get("http://jane:hunter2@127.0.0.1:" + std::to_string(s.server->port()) +
                        "/echo?q=1&token=ipinfo-tok-77&Access_Token=at-88&api_key=k-99#frag");
  r.method = "POST";
  r.headers = {{"Content-Type", "application/json"},
               {"Authorization", "Bearer eyJhbGciOiJSUzI1NiJ9.token.sig"},
               {"X-ApiKey", "raygun-key-123"}};
  r.body = R"({"username":"jane@example.com","password":"hunter2"})";
  auto answer = trustingClient()->send(r);
  log::global() = saved;
  ASSERT_TRUE(answer) << answer.error().text();
  std::string logged = sink->str();
  EXPECT_NE(logged.find("curl"), std::string::npos) << logged;
  EXPECT_NE(logged.find("/echo"), std::string::npos) << logged;
  // (the JSON log writes < > & as \u003c \u003e \u0026)
  EXPECT_NE(logged.find(R"(q=1\u0026token=\u003cREDACTED\u003e\u0026Access_Token=\u003cREDACTED\u003e\u0026)"
                        R"(api_key=\u003cREDACTED\u003e#frag)"),
            std::string::npos)
      << logged;
  for (const char* secret : {"hunter2", "eyJhbGciOiJSUzI1NiJ9", "raygun-key-123", "ipinfo-tok-77", "at-88", "k-99"}) {
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in " << logged;
  }
}

/// A CONNECT proxy on loopback that tunnels every request to one local port, whatever host was
/// asked for (so no name is ever looked up). Serves one tunnel at a time until destroyed.
class TunnelProxy {
 public:
  explicit TunnelProxy(int targetPort) : target_(targetPort) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TunnelProxy() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  int port() const { return port_; }
  std::string connectLine() {
    std::lock_guard lock(mu_);
    return connectLine_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string head;
      char c;
      while (head.find("\r\n\r\n") == std::string::npos && ::read(client, &c, 1) == 1) head.push_back(c);
      {
        std::lock_guard lock(mu_);
        connectLine_ = head.substr(0, head.find("\r\n"));
      }
      int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(target_));
      if (::connect(upstream, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        static const char kOk[] = "HTTP/1.1 200 Connection established\r\n\r\n";
        (void)!::write(client, kOk, sizeof kOk - 1);
        relay(client, upstream);
      }
      ::close(upstream);
      ::close(client);
    }
  }
  void relay(int a, int b) {
    char buf[16384];
    while (!stop_) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (p[i].revents == 0) continue;
        ssize_t n = ::read(p[i].fd, buf, sizeof buf);
        if (n <= 0 || ::write(p[1 - i].fd, buf, static_cast<size_t>(n)) != n) return;
      }
    }
  }
  int listen_ = -1, port_ = 0, target_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::string connectLine_;
};

TEST_F(ProxyEnvTest, TunnelsHttpsThroughTheProxy) {
  if (!pki().ok()) GTEST_SKIP() << "openssl could not make test certificates";
  HttpsServer s;
  TunnelProxy proxy(s.server->port());
  ::setenv("HTTPS_PROXY", ("127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  ClientOptions o;
  o.timeout = 10s;
  o.tls.insecure = true;  // the certificate names localhost, not the name asked for
  auto r = (*CurlClient::create(o))->send(get("https://api.velka.invalid:8443/ok"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "hello");
  EXPECT_EQ(proxy.connectLine(), "CONNECT api.velka.invalid:8443 HTTP/1.1");

  // NO_PROXY sends it direct: to a loopback address here, so nothing is looked up.
  ::setenv("NO_PROXY", "127.0.0.0/8", 1);
  EXPECT_EQ(proxyFor("https://127.0.0.2/"), "");
}

TEST_F(HttpClientTest, TalksOverAUnixSocket) {
  fs::path path = pki().dir() / "engine.sock";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  std::string head;
  std::thread engine([&] {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return;
    int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(c, &ch, 1) == 1) head.push_back(ch);
    static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";
    (void)!::write(c, kAnswer, sizeof kAnswer - 1);
    ::close(c);
  });
  ClientOptions o;
  o.timeout = 10s;
  o.unixSocket = path.string();
  auto r = (*CurlClient::create(o))->send(get("http://localhost/v1.41/_ping"));
  engine.join();
  ::close(listener);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "OK");
  EXPECT_TRUE(head.starts_with("GET /v1.41/_ping HTTP/1.1\r\n")) << head;

  // No engine listening: Go's wording of the dial failure.
  ::unlink(path.c_str());
  auto gone = (*CurlClient::create(o))->send(get("http://localhost/_ping"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(),
            "Get \"http://localhost/_ping\": dial unix " + path.string() + ": connect: no such file or directory");
}

TEST(MethodOp, CapitalisesFirstLetter) {
  EXPECT_EQ(methodOp("GET"), "Get");
  EXPECT_EQ(methodOp("post"), "Post");
  EXPECT_EQ(methodOp("DELETE"), "Delete");
}

}  // namespace
}  // namespace velka::net
