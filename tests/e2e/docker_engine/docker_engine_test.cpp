// The adapter against a real engine and registry: requests, streams, error kinds, clean-up.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>

#include "base/fs.h"
#include "base/io.h"
#include "docker/docker.h"
#include "test_engine.h"

namespace velka::docker {
namespace {

using namespace std::chrono_literals;
using testing::EngineSuite;

class DockerEngine : public EngineSuite {
 protected:
  void SetUp() override {
    EngineSuite::SetUp();
    if (HasFatalFailure()) return;
    engine().exportEnvironment();
    resetClient();
  }
  void TearDown() override {
    // Every test cleans up after itself.
    if (HasFatalFailure()) return;
    EXPECT_EQ(engine().containers(), std::vector<std::string>{}) << "containers left behind";
  }
  /// An image with busybox on its search path and no entry point.
  Image shell() const { return Image{engine().imageRegistry() + "/semgrep", ""}; }
  Context ctx;
};

TEST_F(DockerEngine, VersionAndNegotiation) {
  auto v = version(ctx);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_FALSE(v->version.empty());
  EXPECT_EQ(v->apiVersion, "1.41");
  EXPECT_FALSE(v->minAPIVersion.empty());
  EXPECT_EQ(v->clientVersion, "1.41");

  ::setenv("DOCKER_API_VERSION", "1.40", 1);
  resetClient();
  auto fixed = version(ctx);
  ::unsetenv("DOCKER_API_VERSION");
  resetClient();
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->clientVersion, "1.40");
}

TEST_F(DockerEngine, PullFromTheRegistryAndImageSha) {
  Image image{engine().imageRegistry() + "/scc", ""};
  ASSERT_TRUE(removeImage(ctx, image) || true);
  EXPECT_FALSE(engine().hasImage(image.path()));
  auto pulled = pull(ctx, image);
  ASSERT_TRUE(pulled) << pulled.error().text();
  EXPECT_TRUE(engine().hasImage(image.path()));  // empty tag: pulled as :latest
  auto sha = imageSha(ctx, image);
  ASSERT_TRUE(sha);
  EXPECT_TRUE(sha->starts_with("sha256:")) << *sha;
  EXPECT_EQ(sha->size(), 71u);
}

TEST_F(DockerEngine, MissingImageFailsThreeTimesThenNotFound) {
  Image missing{engine().registry() + "/nobody/nothing", "1"};
  auto startTime = std::chrono::steady_clock::now();
  auto pulled = pull(ctx, missing);
  ASSERT_FALSE(pulled);
  EXPECT_GE(std::chrono::steady_clock::now() - startTime, 6s);
  EXPECT_TRUE(pulled.error().is(kObjectNotFoundError)) << pulled.error().kind() << ": " << pulled.error().text();

  auto created = create(ctx, missing, {"x"}, {}, {});
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().is(kObjectNotFoundError));
  EXPECT_EQ(created.error().text(), "Error response from daemon: No such image: " + missing.path());
  EXPECT_TRUE(imageSha(ctx, missing).error().is(kObjectNotFoundError));
}

TEST_F(DockerEngine, CancellingDuringThePauseEndsThePullAtOnce) {
  Context cancellable = ctx.withCancel();
  std::jthread canceller([&] {
    std::this_thread::sleep_for(500ms);
    cancellable.cancel();
  });
  auto startTime = std::chrono::steady_clock::now();
  auto pulled = pull(cancellable, Image{engine().registry() + "/nobody/nothing", "1"});
  ASSERT_FALSE(pulled);
  EXPECT_TRUE(pulled.error().is(Context::kCanceled));
  EXPECT_LT(std::chrono::steady_clock::now() - startTime, 3s);
}

TEST_F(DockerEngine, ExecuteForwardsLinesAndSucceedsDespiteStandardError) {
  io::StringOutput out, err;
  ExecuteOptions options;
  options.logStdOutput = &out;
  options.logErrOutput = &err;
  options.env = {"GREETING=hello there"};
  // One write carrying several lines, a line written in pieces, and standard error.
  auto ran = execute(ctx, shell(),
                     {"sh", "-c", "printf 'one\\ntwo\\n'; printf 'th'; printf 'ree\\n'; echo \"$GREETING\"; echo oops >&2"},
                     options);
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(out.str(), "onetwothreehello there");
  EXPECT_EQ(err.str(), "oops");
}

TEST_F(DockerEngine, FailingProcessGivesItsStatusAndStandardError) {
  auto ran = execute(ctx, shell(), {"sh", "-c", "echo boom >&2; exit 3"}, {});
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().is(kContainerProcessError));
  EXPECT_EQ(ran.error().str("Message"), "boom");
  EXPECT_EQ(ran.error().integer("StatusCode"), 3);
  EXPECT_EQ(ran.error().text(), "container process error: boom, status code: 3");
}

TEST_F(DockerEngine, BindMountsReachTheContainer) {
  auto dir = std::filesystem::path(engine().stateDir()) / "mounted";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "in.txt") << "from the host\n";
  io::StringOutput out;
  ExecuteOptions options;
  options.source = {dir.string() + ":/data:ro"};
  options.logStdOutput = &out;
  auto ran = execute(ctx, shell(), {"sh", "-c", "cat /data/in.txt; touch /data/x 2>/dev/null || echo read-only"}, options);
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(out.str(), "from the hostread-only");
}

TEST_F(DockerEngine, DeadlineEndsTheRunAndLeavesNothingBehind) {
  Context timed = ctx.withTimeout(1500ms);
  auto startTime = std::chrono::steady_clock::now();
  auto ran = execute(timed, shell(), {"sleep", "60"}, {});
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().is(Context::kDeadlineExceeded)) << ran.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - startTime, 20s);
  // TearDown checks that the container is gone.
}

TEST_F(DockerEngine, ContainerStepsOneByOne) {
  auto id = create(ctx, shell(), {"sh", "-c", "cat /in/a.txt work.txt > /out.txt; stat -c %a /in/a.txt work.txt"}, {}, {});
  ASSERT_TRUE(id) << id.error().text();
  struct Cleanup {
    std::string id;
    ~Cleanup() { (void)remove(Context(), id); }
  } cleanup{*id};

  // Absolute and relative (working directory "/") destinations; the folder /in is made.
  ASSERT_TRUE(copyTo(ctx, *id, "/in/a.txt", "first,"));
  ASSERT_TRUE(copyTo(ctx, *id, "work.txt", "second"));
  ASSERT_TRUE(start(ctx, *id));
  auto waited = wait(ctx, *id);
  ASSERT_TRUE(waited) << waited.error().text();
  EXPECT_EQ(logsGet(ctx, *id, LogsOptions{}), "600\n600");

  io::StringOutput copied;
  auto got = writeFrom(ctx, *id, "/out.txt", copied);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(copied.str(), "first,second");

  io::StringOutput relative;
  ASSERT_TRUE(writeFrom(ctx, *id, "work.txt", relative));
  EXPECT_EQ(relative.str(), "second");

  io::StringOutput none;
  auto missing = writeFrom(ctx, *id, "/no/such/file", none);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(kObjectNotFoundError)) << missing.error().text();

  ASSERT_TRUE(remove(ctx, *id));
  auto again = remove(ctx, *id);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(kObjectNotFoundError));
}

TEST_F(DockerEngine, LargeFilesStreamBothWays) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  auto id = create(ctx, shell(), {"true"}, {}, {});
  ASSERT_TRUE(id);
  ASSERT_TRUE(copyTo(ctx, *id, "/big.bin", big));
  io::StringOutput back;
  ASSERT_TRUE(writeFrom(ctx, *id, "/big.bin", back));
  EXPECT_TRUE(back.str() == big);
  ASSERT_TRUE(remove(ctx, *id));
}

TEST_F(DockerEngine, KillEndsARunningContainer) {
  auto id = create(ctx, shell(), {"sleep", "60"}, {}, {});
  ASSERT_TRUE(id);
  ASSERT_TRUE(start(ctx, *id));
  ASSERT_TRUE(kill(ctx, *id));
  auto waited = wait(ctx, *id);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().integer("StatusCode"), 137);
  ASSERT_TRUE(remove(ctx, *id));
  EXPECT_TRUE(kill(ctx, *id).error().is(kObjectNotFoundError));
}

TEST_F(DockerEngine, SaveAndLoadImagesAsStreams) {
  Image image{engine().imageRegistry() + "/code-analyzer", ""};
  ASSERT_TRUE(pull(ctx, image));
  auto before = imageSha(ctx, image);
  ASSERT_TRUE(before);
  auto file = std::filesystem::path(engine().stateDir()) / "images.tar";
  {
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    io::FdOutput out(::fileno(f));
    auto saved = saveImages(ctx, out, {image});
    std::fclose(f);
    ASSERT_TRUE(saved) << saved.error().text();
  }
  EXPECT_GT(std::filesystem::file_size(file), 1000000u);
  ASSERT_TRUE(removeImage(ctx, image));
  EXPECT_FALSE(engine().hasImage(image.path()));
  {
    FILE* f = std::fopen(file.c_str(), "rb");
    io::FdInput in(::fileno(f));
    auto loaded = loadImages(ctx, in);
    std::fclose(f);
    ASSERT_TRUE(loaded) << loaded.error().text();
  }
  EXPECT_EQ(imageSha(ctx, image).value_or(""), *before);

  io::StringInput garbage(std::string(4096, 'g'));
  EXPECT_FALSE(loadImages(ctx, garbage));

  io::NullOutput sink;
  auto unknown = saveImages(ctx, sink, {Image{"velka-no-such-image", "x"}});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is(kObjectNotFoundError)) << unknown.error().text();

  struct Refuse : io::Output {
    bool write(std::string_view) override { return false; }
  } refuse;
  auto refused = saveImages(ctx, refuse, {image});
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().is(kObjectNotFoundError));
  EXPECT_EQ(refused.error().text(), "cannot write the answer's body: short write");

  // A sink that says why (a full disk): that reason, not an engine connection error.
  struct Full : fs::ExplainedOutput {
    Error reason{"write /backups/b.zip: no space left on device"};
    bool write(std::string_view) override { return false; }
    const Error* writeError() const override { return &reason; }
  } full;
  auto onFull = saveImages(ctx, full, {image});
  ASSERT_FALSE(onFull);
  EXPECT_EQ(onFull.error().text(), "write /backups/b.zip: no space left on device");
}

TEST_F(DockerEngine, OverlongLogLineEndsTheReadingButNotTheRun) {
  io::StringOutput out;
  ExecuteOptions options;
  options.logStdOutput = &out;
  auto ran = execute(ctx, shell(), {"sh", "-c", "echo first; head -c 70000 /dev/zero | tr '\\0' x; echo; echo after"},
                     options);
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(out.str(), "first");
}

// A socket that takes connections and never answers: a frozen engine.
class SilentSocket {
 public:
  explicit SilentSocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ::unlink(path.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0) fd_ = -1;
  }
  ~SilentSocket() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  bool ok() const { return fd_ >= 0; }

 private:
  std::string path_;
  int fd_;
};

// An engine that never answers costs one version negotiation (30 s), not one per call.
TEST(DockerFrozenEngine, AFailedNegotiationIsNotTriedAgain) {
  const std::string path = "/tmp/velka-frozen-" + std::to_string(::getpid()) + ".sock";
  SilentSocket silent(path);
  ASSERT_TRUE(silent.ok());
  ::setenv("DOCKER_HOST", ("unix://" + path).c_str(), 1);
  resetClient();
  Context ctx;
  auto start = std::chrono::steady_clock::now();
  auto first = version(ctx);
  ASSERT_FALSE(first);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 25s);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    auto again = create(ctx, Image{"velka-any", ""}, {"true"}, {}, {});
    ASSERT_FALSE(again);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ::unsetenv("DOCKER_HOST");
  resetClient();
}

// A socket path longer than a socket address holds: the engine is not there, and the reason
// says why (not a failed name lookup of "localhost").
TEST(DockerSocketPath, ATooLongPathIsAConnectionFailure) {
  const std::string path = "/tmp/" + std::string(120, 'd') + "/docker.sock";
  ::setenv("DOCKER_HOST", ("unix://" + path).c_str(), 1);
  resetClient();
  auto v = version(Context());
  ::unsetenv("DOCKER_HOST");
  resetClient();
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().is(kConnectionFailedError)) << v.error().kind();
  EXPECT_NE(v.error().text().find("the socket path is too long (137 bytes, at most 107)"), std::string::npos)
      << v.error().text();
  EXPECT_EQ(v.error().text().find("lookup"), std::string::npos);
}

}  // namespace
}  // namespace velka::docker
