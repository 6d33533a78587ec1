#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/console/checked.h"
#include "base/console/multi_select.h"
#include "base/console/prompt.h"
#include "base/console/spinner.h"
#include "base/console/step.h"
#include "base/io.h"
#include "base/log.h"

namespace velka::console {
namespace {

using namespace std::chrono_literals;

/// A pseudo-terminal: the program side is a real terminal for the code under test, the
/// controller side plays the user.
class Pty {
 public:
  Pty() {
    if (::openpty(&controller_, &terminal_, nullptr, nullptr, nullptr) != 0) controller_ = terminal_ = -1;
  }
  ~Pty() {
    if (controller_ >= 0) ::close(controller_);
    if (terminal_ >= 0) ::close(terminal_);
  }
  bool ok() const { return controller_ >= 0; }
  int terminal() const { return terminal_; }
  void type(std::string_view keys) { ASSERT_EQ(::write(controller_, keys.data(), keys.size()), (ssize_t)keys.size()); }
  /// What the program wrote (and the terminal echoed), collected for up to `wait`.
  std::string screen(std::chrono::milliseconds wait = 100ms) {
    std::string out;
    pollfd p{controller_, POLLIN, 0};
    while (::poll(&p, 1, static_cast<int>(wait.count())) > 0) {
      char buf[512];
      ssize_t n = ::read(controller_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  tcflag_t localFlags() const {
    termios t{};
    ::tcgetattr(terminal_, &t);
    return t.c_lflag;
  }

 private:
  int controller_ = -1;
  int terminal_ = -1;
};

struct Streams {
  std::shared_ptr<io::StringOutput> out = std::make_shared<io::StringOutput>();
  std::shared_ptr<io::StringOutput> err = std::make_shared<io::StringOutput>();
  Request request(std::shared_ptr<io::Input> in = nullptr) const { return {false, true, std::move(in), out, err}; }
};

TEST(Step, TerminalStepWritesLinesWithMarksFailuresOnNormalOutput) {
  Streams s;
  auto step = newStepFor("Sync Servers", s.request());
  step->start();
  step->statusf("{} entries", 3);
  step->error("bad line");
  step->failure();
  step->successf("Created {}", "x");
  EXPECT_EQ(s.out->str(), "Sync Servers\n3 entries\nx Sync Servers\n\xe2\x9c\x93 Created x\n");
  EXPECT_EQ(s.err->str(), "bad line\n");
  EXPECT_EQ(step->title(), "Sync Servers");
}

TEST(Step, LogStepLogsAndMutedStepDropsEverything) {
  auto file = std::make_shared<io::StringOutput>();
  auto saved = log::global();
  log::global().setOutput(log::newJsonWriter(file)).setLevel(log::Level::Info);
  auto logged = newStepFor("Title", {true, false, nullptr, nullptr, nullptr});
  logged->start();
  logged->error("oops");
  logged->success();
  auto muted = newStepFor("Muted", {});
  muted->start();
  muted->logInfo("dropped");
  muted->failure();
  log::global() = saved;
  std::string text = file->str();
  EXPECT_NE(text.find(R"("level":"info","time")"), std::string::npos);
  EXPECT_NE(text.find(R"("message":"Title")"), std::string::npos);
  EXPECT_NE(text.find(R"("level":"error")"), std::string::npos);
  EXPECT_NE(text.find("\xe2\x9c\x93 Title"), std::string::npos);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_EQ(text.find("Muted"), std::string::npos);
  EXPECT_FALSE(logged->prompt().isInteractive());
  EXPECT_FALSE(muted->prompt().isInteractive());
}

TEST(Prompt, PipedInputRefusesTextQuestionsAndTakesBoolFallback) {
  Streams s;
  auto piped = std::make_shared<io::StringInput>("answer\n");
  auto step = newStepFor("t", s.request(piped));
  auto& p = step->prompt();
  auto r = p.stringOrFallback("vSphere \"Server\"", "vc1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), "NotInteractiveError");
  EXPECT_EQ(r.error().text(), R"(Terminal is not interactive: can't prompt for "vSphere \"Server\"")");
  EXPECT_EQ(r.error().str("Property"), "vSphere \"Server\"");
  EXPECT_FALSE(p.hiddenString("Password"));
  EXPECT_TRUE(p.boolOrFallback("Use SSL/TLS?", true));
  EXPECT_FALSE(p.boolOrFallback("Use SSL/TLS?", false));
  EXPECT_EQ(p.mustInteractive().error().text(), "Terminal is not interactive");
  EXPECT_TRUE(p.mustPiped());
  EXPECT_TRUE(p.isPiped());
  EXPECT_EQ(s.out->str(), "") << "nothing may be asked";
  char c;
  EXPECT_EQ(piped->read(&c, 1), 1) << "nothing may be read";
  EXPECT_EQ(*p.defaultOrString("x", "given"), "given");
}

TEST(Prompt, ScriptedAnswersAskWithFallbacksAndRetries) {
  Streams s;
  auto in = std::make_shared<ScriptedAnswers>("\n  vc2  \n\n\nyes\nY\n\nsecret\r\nabc\n");
  auto p = newPrompt(s.out, in);
  EXPECT_EQ(*p->stringOrFallback("vSphere Server", "vc1"), "vc1");
  EXPECT_EQ(*p->string("Host"), "vc2");
  EXPECT_TRUE(p->boolOrFallback("Use SSL/TLS?", true)) << "empty answer";
  EXPECT_FALSE(p->boolOrFallback("Again?", false)) << "empty answer";
  EXPECT_TRUE(p->boolOrFallback("Sure?", false)) << "'yes' asks again, 'Y' is yes";
  EXPECT_EQ(*p->hiddenString("Password"), "secret") << "empty hidden answer asks again";
  auto v = p->stringWithValidate("Port", "", [](const std::string& a) -> Result<std::string> {
    if (a != "443") return fail("not a port: " + a);
    return a;
  });
  EXPECT_EQ(v.error().text(), "not a port: abc");
  EXPECT_EQ(s.out->str(),
            "vSphere Server [vc1]: Host: Use SSL/TLS? [y] (Y/n): Again? [n] (y/N): Sure? [n] (y/N): "
            "Sure? [n] (y/N): Password: Password: Port: ");
  EXPECT_FALSE(p->mustPiped());
  EXPECT_EQ(p->mustPiped().error().text(), "Input can be provided only non-interactively");
}

TEST(Prompt, EndOfInputStopsInsteadOfAskingForever) {
  Streams s;
  auto p = newPrompt(s.out, std::make_shared<ScriptedAnswers>("\n\n"));
  auto r = p->string("Email");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), "EndOfInputError");
  EXPECT_FALSE(p->hiddenString("Password"));
  EXPECT_TRUE(p->boolOrFallback("Go?", true));
}

TEST(Prompt, HiddenInputOnTerminalHasNoEchoAndRestoresMode) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  auto in = std::make_shared<io::FdInput>(pty.terminal());
  auto out = std::make_shared<io::FdOutput>(pty.terminal());
  auto p = newPrompt(out, in);
  ASSERT_TRUE(p->isInteractive());
  ASSERT_TRUE(pty.localFlags() & ECHO);
  std::string screen;
  std::jthread user([&] {
    // Answer once the question is on the screen (bounded wait).
    for (int i = 0; i < 50 && screen.find("Password: ") == std::string::npos; ++i) screen += pty.screen(100ms);
    pty.type("hunter2\n");
    screen += pty.screen();
  });
  auto r = p->hiddenString("Password");
  user.join();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "hunter2");
  EXPECT_NE(screen.find("Password: "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("hunter2"), std::string::npos) << "echoed: " << screen;
  EXPECT_TRUE(pty.localFlags() & ECHO) << "echo not restored";

  std::jthread user2([&] {
    std::this_thread::sleep_for(50ms);
    pty.type("visible\n");
  });
  EXPECT_EQ(*p->string("Name"), "visible");
}

TEST(MultiSelect, KeysMoveToggleAndConfirm) {
  io::StringOutput out;
  ScriptedAnswers keys("\x1b[B \x1b[B \x1b[A \r");
  auto r = multiSelect("Custom fields to create", {"cost", "owner", "tier"}, keys, out);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<std::size_t>{2}));
  EXPECT_NE(out.str().find("? Custom fields to create: tier\n"), std::string::npos);

  ScriptedAnswers all("\x1b[C\n");
  EXPECT_EQ(*multiSelect("x", {"a", "b"}, all, out), (std::vector<std::size_t>{0, 1}));
  ScriptedAnswers none("\x1b[D\n");
  EXPECT_TRUE(multiSelect("x", {"a", "b"}, none, out, {0, 1})->empty());
  ScriptedAnswers cut(" ");
  EXPECT_EQ(multiSelect("x", {"a"}, cut, out).error().kind(), "EndOfInputError");
}

TEST(MultiSelect, PipedInputChoosesEverythingWithoutAsking) {
  io::StringOutput out;
  io::StringInput piped("");
  EXPECT_EQ(*multiSelect("x", {"a", "b", "c"}, piped, out), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(out.str(), "");
}

TEST(MultiSelect, RawModeOnTerminalIsRestored) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  io::FdInput in(pty.terminal());
  io::FdOutput out(pty.terminal());
  std::jthread user([&] {
    std::this_thread::sleep_for(50ms);
    pty.type("j \r");
  });
  auto r = multiSelect("Pick", {"a", "b"}, in, out);
  user.join();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, (std::vector<std::size_t>{1}));
  EXPECT_TRUE(pty.localFlags() & ICANON);
  EXPECT_TRUE(pty.localFlags() & ECHO);
}

TEST(Spinner, DrawsFramesStopsCleanlyAndPadsShorterLabels) {
  auto out = std::make_shared<io::StringOutput>();
  Spinner s(out, "|/-\\", 5ms);
  s.start("Sync in progress...");
  s.start("Sync");  // second start only changes the label
  EXPECT_EQ(s.label(), "Sync" + std::string(15, ' '));
  // At least two frames drawn (bounded wait: the machine may be busy).
  for (int i = 0; i < 400 && out->str().find("\r- ") == std::string::npos; ++i) std::this_thread::sleep_for(5ms);
  s.stop();
  EXPECT_FALSE(s.active());
  std::string text = out->str();
  EXPECT_EQ(text.substr(0, 3), "\r/ ") << "first tick shows the frame after the current one";
  EXPECT_NE(text.find("\r- Sync" + std::string(15, ' ') + "  "), std::string::npos);
  std::string clear = "\r" + std::string(19 + 4, ' ') + "\r";
  ASSERT_GE(text.size(), clear.size());
  EXPECT_EQ(text.substr(text.size() - clear.size()), clear) << "a frame was drawn after stop";
  std::size_t before = out->str().size();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(out->str().size(), before) << "worker still drawing";
  s.stop("ignored");  // not active: nothing
  EXPECT_EQ(out->str().size(), before);
}

TEST(Spinner, StopWithTextLeavesTextAndThreeBlanks) {
  auto out = std::make_shared<io::StringOutput>();
  Spinner s(out, "|/-\\", 1h);
  s.start("abc");
  s.stopWith("done");
  EXPECT_EQ(out->str(), "\r" + std::string(7, ' ') + "\rdone   \n");
  s.set("ab");
  s.startWith("x", 1);
  EXPECT_EQ(s.label(), "x 1 ");
  s.stopf("{} items", 2);
}

// On a file or a pipe only the final line arrives; a terminal gets the animation.
TEST(Spinner, AnimatesOnlyATerminal) {
  auto runOn = [](int fd) {
    Spinner s(std::make_shared<io::FdOutput>(fd), "|/-\\", 1ms);
    s.start("Web Log Analysis in progress...");
    std::this_thread::sleep_for(30ms);
    s.start("Generating reports...");
    std::this_thread::sleep_for(10ms);
    s.stop();
    s.start("Uploading");
    std::this_thread::sleep_for(10ms);
    s.stop("Done");
  };
  const std::string finalLine = "Done" + std::string(27, ' ') + "   \n";

  char path[] = "/tmp/velka-spinner-XXXXXX";
  int file = ::mkstemp(path);
  ASSERT_GE(file, 0);
  ::unlink(path);
  runOn(file);
  std::string written(4096, '\0');
  written.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(file, written.data(), written.size(), 0))));
  ::close(file);
  EXPECT_EQ(written, finalLine) << "a regular file got more than the final line";

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  runOn(pipeFds[1]);
  ::close(pipeFds[1]);
  written.assign(4096, '\0');
  written.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(pipeFds[0], written.data(), written.size()))));
  ::close(pipeFds[0]);
  EXPECT_EQ(written, finalLine) << "a pipe got more than the final line";

  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  runOn(pty.terminal());
  std::string screen = pty.screen();
  EXPECT_NE(screen.find(" Web Log Analysis in progress...  \r"), std::string::npos) << screen;
  EXPECT_NE(screen.find(finalLine.substr(0, finalLine.size() - 1)), std::string::npos) << screen;
}

TEST(Spinner, DisableSilencesProcessWideSpinner) {
  spinners::disable();
  spinners::start("quiet");
  EXPECT_TRUE(spinner().active());
  spinners::stop("done");
  EXPECT_FALSE(spinner().active());
  spinners::enable();
}

TEST(Checked, PrintsMarkersSubItemsAndIndentsContinuationLines) {
  io::StringOutput out;
  Checked item{true, "Connectivity", {{true, "DNS works", {}}, {false, "Proxy refused\nsecond line", {}}}};
  item.print(out);
  Checked bad{false, "Docker", {}};
  bad.print(out);
  EXPECT_EQ(out.str(),
            "[\xe2\x88\x9a] Connectivity\n    \xe2\x80\xa2 DNS works\n    X Proxy refused\n      second line\n\n"
            "[-] Docker\n\n");
}

}  // namespace
}  // namespace velka::console
