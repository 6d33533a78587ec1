#include "docker/docker.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "docker/client.h"
#include "docker/log_frames.h"
#include "message/kinds.h"

namespace velka::docker {
namespace {

std::string frame(int stream, std::string_view text) {
  std::string out(8, '\0');
  out[0] = static_cast<char>(stream);
  auto n = static_cast<std::uint32_t>(text.size());
  out[4] = static_cast<char>(n >> 24);
  out[5] = static_cast<char>(n >> 16);
  out[6] = static_cast<char>(n >> 8);
  out[7] = static_cast<char>(n);
  return out + std::string(text);
}

struct Lines {
  std::vector<std::string> out, err;
  Status status;
};

/// Feeds the stream in pieces of `step` bytes (0: whole) and gathers the lines by stream.
Lines demux(const std::string& stream, std::size_t step = 0) {
  Lines lines;
  LogDemuxer d([&lines](LogBytes b) {
    EXPECT_GE(b.data.size(), 9u);
    (b.isStdout() ? lines.out : lines.err).push_back(b.string());
    return true;
  });
  if (step == 0) step = stream.size() + 1;
  for (std::size_t i = 0; i < stream.size() && lines.status; i += step) lines.status = d.feed(stream.substr(i, step));
  if (lines.status) lines.status = d.finish();
  return lines;
}

TEST(LogDemuxer, SplitsFramesIntoLinesOfTheirStream) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> out, err;
  } cases[] = {
      {"one line", frame(1, "hello\n"), {"hello"}, {}},
      {"two lines in one frame", frame(1, "a\nb\n"), {"a", "b"}, {}},
      {"line across frames", frame(1, "hel") + frame(1, "lo\n"), {"hello"}, {}},
      {"streams interleaved", frame(1, "o1\n") + frame(2, "e1\n") + frame(1, "o2\n"), {"o1", "o2"}, {"e1"}},
      {"partial lines kept apart by stream", frame(1, "ab") + frame(2, "x\n") + frame(1, "c\n"), {"abc"}, {"x"}},
      {"empty lines and CRLF", frame(1, "\n\r\nx\r\n"), {"x"}, {}},
      {"unfinished last line", frame(2, "tail"), {}, {"tail"}},
      {"stream byte other than 1 is standard error", frame(0, "zero\n") + frame(7, "seven\n"), {}, {"zero", "seven"}},
      {"empty frame", frame(1, "") + frame(1, "z\n"), {"z"}, {}},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
      Lines got = demux(c.stream, step);
      EXPECT_TRUE(got.status) << c.name;
      EXPECT_EQ(got.out, c.out) << c.name << " step " << step;
      EXPECT_EQ(got.err, c.err) << c.name << " step " << step;
    }
  }
}

TEST(LogDemuxer, OverlongLineFailsTheStream) {
  std::string big(LogDemuxer::kMaxLine + 1, 'x');
  Lines got = demux(frame(1, "ok\n") + frame(1, big + "\n"));
  ASSERT_FALSE(got.status);
  EXPECT_EQ(got.status.error().text(), "bufio.Scanner: token too long");
  EXPECT_EQ(got.out, std::vector<std::string>{"ok"});
  // A line of exactly the limit passes.
  Lines edge = demux(frame(1, std::string(LogDemuxer::kMaxLine, 'y') + "\n"));
  EXPECT_TRUE(edge.status);
  ASSERT_EQ(edge.out.size(), 1u);
}

TEST(LogDemuxer, RefusingConsumerStopsIt) {
  LogDemuxer d([](LogBytes) { return false; });
  auto s = d.feed(frame(1, "a\nb\n"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "stopped");
  EXPECT_FALSE(d.feed(frame(1, "c\n")));
}

TEST(LogBytes, StreamAndText) {
  LogBytes b{std::string("\x01\0\0\0\0\0\0\x03" "abc", 11)};
  EXPECT_TRUE(b.isStdout());
  EXPECT_EQ(b.string(), "abc");
  b.data[0] = 2;
  EXPECT_TRUE(b.isStderr());
}

Error engineAnswer(long status, std::string message) {
  Error e(std::string(kErrEngineResponse), "Error response from daemon: " + message);
  e.set("StatusCode", static_cast<std::int64_t>(status));
  return e;
}

TEST(CheckApiError, ClassifiesEngineFailures) {
  Error refused(std::string(kErrConnectionFailed),
                "Cannot connect to the Docker daemon at unix:///x.sock. Is the docker daemon running?");
  Error permission("Got permission denied while trying to connect to the Docker daemon socket at unix:///x.sock: "
                   "Get \"http://localhost/v1.41/version\": dial unix /x.sock: connect: permission denied");
  struct Case {
    const char* name;
    Error in;
    std::string_view kind;
  } cases[] = {
      {"404", engineAnswer(404, "No such image: cloc:latest"), kObjectNotFoundError},
      {"500 stays", engineAnswer(500, "boom"), kErrEngineResponse},
      {"no connection", refused, kConnectionFailedError},
      {"windows pipe", Error("open //./pipe/docker_engine: The system cannot find the file specified."),
       kConnectionFailedError},
      {"permission", permission, kPermissionDeniedError},
      {"other", Error("something else"), Error::kGeneric},
  };
  for (const auto& c : cases) {
    Error out = checkApiError(c.in);
    EXPECT_EQ(out.kind(), c.kind) << c.name;
    EXPECT_EQ(out.text(), c.in.text()) << c.name;
    if (c.kind != c.in.kind()) {
      ASSERT_NE(out.unwrap(), nullptr) << c.name;
      EXPECT_EQ(out.unwrap()->kind(), c.in.kind()) << c.name;
    }
  }
}

TEST(CheckApiError, RegistryLookupRefusedBecomesDnsError) {
  std::string text =
      "Error response from daemon: Get \"https://myregistry/v2/\": dial tcp: lookup myregistry on 10.0.0.2:53: "
      "read udp 10.0.0.5:5353->10.0.0.2:53: read: connection refused";
  Error out = checkApiError(engineAnswer(500, text.substr(27)));
  ASSERT_TRUE(out.is(message::kinds::kDNS));
  EXPECT_EQ(out.str("Name"), "myregistry");
  EXPECT_EQ(out.str("Err"), text.substr(27));
  EXPECT_EQ(out.text(), "lookup myregistry: " + text.substr(27));

  Error bare = checkApiError(Error("read: connection refused"));
  ASSERT_TRUE(bare.is(message::kinds::kDNS));
  EXPECT_EQ(bare.str("Name"), "");
  EXPECT_EQ(bare.str("Err"), "read: connection refused");
}

TEST(GetHostFromErrorStr, NeedsLookupNameOnAndOneMoreWord) {
  EXPECT_EQ(getHostFromErrorStr("dial tcp: lookup reg.example on 1.2.3.4:53: no such host"), "reg.example");
  EXPECT_EQ(getHostFromErrorStr("lookup a on"), "");
  EXPECT_EQ(getHostFromErrorStr("lookup a at b c lookup d on e"), "d");
  EXPECT_EQ(getHostFromErrorStr(""), "");
}

TEST(Values, ImagePathShortIdAndProcessError) {
  EXPECT_EQ((Image{"reg:5000/velka/cloc", ""}).path(), "reg:5000/velka/cloc:latest");
  EXPECT_EQ((Image{"cloc", "1.2"}).path(), "cloc:1.2");
  EXPECT_EQ(shortId("0123456789abcdef"), "0123456789ab");
  EXPECT_EQ(shortId("abc"), "abc");
  Error e = containerProcessError("boom", 3);
  EXPECT_EQ(e.text(), "container process error: boom, status code: 3");
  EXPECT_EQ(e.str("Message"), "boom");
  EXPECT_EQ(e.integer("StatusCode"), 3);
}

class EnvGuard {
 public:
  explicit EnvGuard(std::vector<std::pair<const char*, const char*>> vars) {
    for (auto [k, v] : vars) {
      const char* old = std::getenv(k);
      saved_.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
      if (v) ::setenv(k, v, 1);
      else ::unsetenv(k);
    }
  }
  ~EnvGuard() {
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k, v->c_str(), 1);
      else ::unsetenv(k);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(EngineConfig, FromEnvironment) {
  struct Case {
    const char* host;
    const char* certs;
    const char* verify;
    std::string baseUrl, socket;
    bool tls, tlsVerify;
  } cases[] = {
      {nullptr, nullptr, nullptr, "http://localhost", "/var/run/docker.sock", false, false},
      {"unix:///tmp/e.sock", nullptr, nullptr, "http://localhost", "/tmp/e.sock", false, false},
      {"tcp://127.0.0.1:2375", nullptr, nullptr, "http://127.0.0.1:2375", "", false, false},
      {"tcp://127.0.0.1", nullptr, nullptr, "http://127.0.0.1:2375", "", false, false},
      {"tcp://127.0.0.1:2376", "/certs", "1", "https://127.0.0.1:2376", "", true, true},
      {"tcp://127.0.0.1:2376", "/certs", "", "https://127.0.0.1:2376", "", true, false},
  };
  for (const auto& c : cases) {
    EnvGuard env({{"DOCKER_HOST", c.host}, {"DOCKER_CERT_PATH", c.certs}, {"DOCKER_TLS_VERIFY", c.verify},
                  {"DOCKER_API_VERSION", nullptr}});
    auto config = configFromEnvironment();
    ASSERT_TRUE(config) << (c.host ? c.host : "default");
    EXPECT_EQ(config->baseUrl, c.baseUrl);
    EXPECT_EQ(config->unixSocket, c.socket);
    EXPECT_EQ(config->tls, c.tls);
    EXPECT_EQ(config->tlsVerify, c.tlsVerify);
    if (c.tls) {
      EXPECT_EQ(config->caFile, "/certs/ca.pem");
    }
  }
  EnvGuard bad({{"DOCKER_HOST", "nonsense"}, {"DOCKER_API_VERSION", nullptr}});
  auto config = configFromEnvironment();
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().text(), "unable to parse docker host `nonsense`");
  EnvGuard fixed({{"DOCKER_HOST", nullptr}, {"DOCKER_API_VERSION", "1.40"}});
  EXPECT_EQ(configFromEnvironment()->fixedVersion, "1.40");
}

TEST(Operations, UnreachableEngineIsConnectionFailed) {
  EnvGuard env({{"DOCKER_HOST", "unix:///nonexistent/velka-test.sock"}, {"DOCKER_API_VERSION", nullptr}});
  resetClient();
  Context ctx;
  auto v = version(ctx);
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().is(kConnectionFailedError));
  EXPECT_EQ(v.error().text(),
            "Cannot connect to the Docker daemon at unix:///nonexistent/velka-test.sock. Is the docker daemon running?");
  EXPECT_TRUE(create(ctx, Image{"x", ""}, {}, {}, {}).error().is(kConnectionFailedError));
  EXPECT_TRUE(remove(ctx, "abc").error().is(kConnectionFailedError));
  EXPECT_TRUE(imageSha(ctx, Image{"x", ""}).error().is(kConnectionFailedError));
  resetClient();
}

TEST(Operations, BadHostFailsClientCreation) {
  EnvGuard env({{"DOCKER_HOST", "nonsense"}, {"DOCKER_API_VERSION", nullptr}});
  resetClient();
  auto v = version(Context());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(), "unable to parse docker host `nonsense`");
  resetClient();
}

}  // namespace
}  // namespace velka::docker
