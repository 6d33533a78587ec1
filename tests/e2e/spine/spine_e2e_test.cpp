// The command spine as a user meets it: the real binary in a private home folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "run_process.h"
#include "velka/build_settings.h"

namespace velka::e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string binary() {
  const char* b = std::getenv("VELKA_E2E_BINARY");
  return b != nullptr && *b != '\0' ? b : VELKA_BINARY;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

class SpineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velka_spine_XXXXXX";
    home_ = mkdtemp(tmpl);
    appDir_ = home_ + "/cfg/velka";
    logFile_ = appDir_ + "/velka.log";
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  std::map<std::string, std::string> env() const {
    // Every outside address points at loopback, so nothing leaves the machine.
    return {{"HOME", home_},
            {"XDG_CONFIG_HOME", home_ + "/cfg"},
            {"TMPDIR", home_},
            {"VELKA_UPDATE_SITE", "http://127.0.0.1:9"},
            {"VELKA_CRASH_REPORT_URL", "http://127.0.0.1:9/entries"},
            {"VELKA_ANALYTICS_URL", "http://127.0.0.1:9/collect"},
            {"VELKA_IPINFO_URL", "http://127.0.0.1:9"}};
  }

  ProcessResult run(std::vector<std::string> args, std::string input = "",
                    const std::map<std::string, std::string>& extraEnv = {}) {
    ProcessSpec spec;
    spec.argv = {binary()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = env();
    for (const auto& [k, v] : extraEnv) spec.env[k] = v;
    spec.unset = {"VELKA_URL", "VELKA_EMAIL", "VELKA_PASSWORD"};
    spec.input = std::move(input);
    spec.cwd = home_;
    spec.timeout = std::chrono::seconds(30);
    auto r = runProcess(spec);
    EXPECT_FALSE(r.timedOut);
    return r;
  }

  // The text of a failed command on the error stream, framed as the catalogue frames it.
  std::string framed(const std::string& text) const {
    return "\nOh, looks like something is wrong!\n\n" + text + "\n\nFind more help at " + build::kGuidesUrl +
           "/\nIf you are having troubles, you can reach us at " + build::kSupportEmail +
           "\nand send us the log file located at " + logFile_ + "\n";
  }

  std::string home_, appDir_, logFile_;
};

TEST_F(SpineTest, BannerAndRootHelp) {
  auto r = run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, StartsWith("\n__     __   _ _\n"));
  EXPECT_THAT(r.out, HasSubstr("A set of CLI tools to aid in data center and cloud migration projects.\n"));
  EXPECT_THAT(r.out, HasSubstr("\nUsage:\n  velka [flags]\n  velka [command]\n\nAvailable Commands:\n"));
  EXPECT_THAT(r.out, HasSubstr("  completion    Output shell completion code for the specified shell (bash, zsh or fish)\n"));
  // Every configuration flag says what it is.
  EXPECT_THAT(r.out, HasSubstr("      --vsphere-api-path string   Path of the vSphere API on the server (default \"/sdk\")\n"));
  EXPECT_THAT(r.out, HasSubstr("      --velka-url string          Velka Corvane workspace URL\n"));
  EXPECT_THAT(r.out, HasSubstr("      --log-file string           Log file (default \"" + logFile_ + "\")\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("ssl-insecure"))) << "hidden flags stay out of help";
  EXPECT_THAT(r.out, EndsWith("Use \"velka [command] --help\" for more information about a command.\n"));
  EXPECT_EQ(r.err, "");
}

TEST_F(SpineTest, VersionBlock) {
  std::string block = std::string("Velka Tools ") + build::kVersion + "\n  Build date: " + build::kBuildDate +
                      "\n  Built with: " + build::kToolchain + "\n";
  for (auto args : {std::vector<std::string>{"version"}, {"-v"}, {"--version"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, StartsWith("\n__     __"));
    EXPECT_THAT(r.out, EndsWith("\n\n" + block));
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(SpineTest, HelpTouchesNoFiles) {
  for (auto args : {std::vector<std::string>{"--help"}, {"-h"}, {"sync"}, {"sync", "nothing", "--help"},
                    {"version", "--help"}, {"config"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_THAT(r.out, HasSubstr("Usage:"));
    EXPECT_FALSE(std::filesystem::exists(home_ + "/cfg")) << "no log, cache or configuration for help";
  }
}

// What a short command pays for at start-up: the loader maps the C library and nothing else
// (the HTTP and PDF stacks are opened by the commands that use them), and nothing reads or
// writes the cache store.
TEST_F(SpineTest, VersionLoadsOnlyTheCLibraryAndLeavesTheStoreAlone) {
  for (auto args : {std::vector<std::string>{"version"}, {"--version"}, {"completion", "bash"}}) {
    auto r = run(args, "", {{"LD_DEBUG", "files"}});
    ASSERT_EQ(r.status, 0) << args[0];
    std::vector<std::string> loaded;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
      auto at = line.find("file=");
      if (at == std::string::npos) continue;
      std::string name = line.substr(at + 5);
      name = name.substr(0, name.find_first_of(" \t["));
      loaded.push_back(name);
    }
    EXPECT_FALSE(loaded.empty()) << "the loader's report is missing";
    for (const auto& name : loaded) {
      EXPECT_TRUE(name == "libc.so.6" || name == "libm.so.6") << args[0] << " loads " << name;
    }
    EXPECT_FALSE(std::filesystem::exists(appDir_ + "/velka.db")) << args[0];
  }
}

TEST_F(SpineTest, BadInputIsExplainedOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"bogus"}, "unknown command \"bogus\" for \"velka\""},
      {{"sink"}, "unknown command \"sink\" for \"velka\"\n\nDid you mean this?\n\tping\n\tsync\n"},
      {{"--nope"}, "unknown flag: --nope"},
      {{"version", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"version", "--debug=maybe"},
       "invalid argument \"maybe\" for \"--debug\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
      {{"completion", "bash", "zsh"}, "accepts at most 1 arg(s), received 2"},
      {{"completion", "tcsh"}, "\"tcsh\" is not a supported shell"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 255) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, framed(c.text));
  }
}

// A typo in a sub-command fails like one in a command: nothing reaches the output stream (a
// pipe into jq gets nothing to choke on), the group's help and the error go to the error stream.
TEST_F(SpineTest, UnknownCommandOfAGroupFails) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
    bool groupHelp;
  } cases[] = {
      {{"sync", "server", "inv.json"}, "unknown command \"server\" for \"velka sync\"\n\nDid you mean this?\n\tservers\n",
       true},
      {{"config", "unset", "velka.url"}, "unknown command \"unset\" for \"velka config\"\n\nDid you mean this?\n\tset\n",
       true},
      {{"--debug", "export", "serverz"}, "unknown command \"serverz\" for \"velka export\"\n\nDid you mean this?\n\tservers\n",
       true},
      {{"help", "verison"}, "unknown command \"verison\" for \"velka\"\n\nDid you mean this?\n\tversion\n", false},
      {{"help", "sync", "server"}, "unknown command \"server\" for \"velka sync\"\n\nDid you mean this?\n\tservers\n",
       true},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 255) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
    EXPECT_THAT(r.err, HasSubstr("\nOh, looks like something is wrong!\n\n" + c.text + "\n\nFind more help at "))
        << c.args[1];
    if (c.groupHelp) {
      EXPECT_THAT(r.err, HasSubstr("Usage:\n")) << c.args[1];
    } else {
      EXPECT_EQ(r.err, framed(c.text));
    }
  }
  auto pipe = run({"export", "app"});
  EXPECT_EQ(pipe.status, 255);
  EXPECT_EQ(pipe.out, "");
  EXPECT_THAT(pipe.err, HasSubstr("unknown command \"app\" for \"velka export\"\n\nDid you mean this?\n\tapps\n"));
}

TEST_F(SpineTest, DebugLogsToConsoleAndJsonFile) {
  auto r = run({"--debug", "version"});
  ASSERT_EQ(r.status, 0);
  // The console copy of the log goes to the error stream: the output stream stays the
  // command's own, fit for a pipe.
  EXPECT_THAT(r.err, HasSubstr(" DBG Logger initialized\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Logger initialized")));
  std::string log = readFile(logFile_);
  EXPECT_THAT(log, HasSubstr("{\"level\":\"debug\",\"time\":\""));
  EXPECT_THAT(log, HasSubstr("\"message\":\"Logger initialized\"}\n"));
  struct stat st {};
  ASSERT_EQ(stat(logFile_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto quiet = run({"version"});
  ASSERT_EQ(quiet.status, 0);
  EXPECT_EQ(r.out, quiet.out);
  EXPECT_THAT(quiet.out, Not(HasSubstr("Logger initialized")));
  EXPECT_EQ(readFile(logFile_).find("Logger initialized"), std::string::npos) << "info level writes no debug line";
}

TEST_F(SpineTest, LogIsTruncatedUnlessKept) {
  ASSERT_EQ(run({"--debug", "version"}).status, 0);
  ASSERT_EQ(run({"--debug", "version"}).status, 0);
  EXPECT_EQ(count(readFile(logFile_), "Logger initialized"), 1);
  ASSERT_EQ(run({"--debug", "--keep-log", "version"}).status, 0);
  ASSERT_EQ(run({"--keep-log", "version", "--debug"}).status, 0);
  EXPECT_EQ(count(readFile(logFile_), "Logger initialized"), 3);
  std::string custom = home_ + "/elsewhere/my.log";
  ASSERT_EQ(run({"--debug", "--log-file", custom, "version"}).status, 0);
  EXPECT_EQ(count(readFile(custom), "Logger initialized"), 1);
}

TEST_F(SpineTest, UnwritableLogFails) {
  std::filesystem::create_directories(home_ + "/dir.log");
  auto r = run({"--log-file", home_ + "/dir.log", "version"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("open " + home_ + "/dir.log: "));
}

TEST_F(SpineTest, InterruptEndsWithStatusOne) {
  // `sync servers` without files reads standard input; a pipe kept open holds it there.
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    for (const auto& [k, v] : env()) setenv(k.c_str(), v.c_str(), 1);
    execl(binary().c_str(), binary().c_str(), "sync", "servers", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  // Wait until start-up has opened the log, then interrupt.
  for (int i = 0; i < 100 && !std::filesystem::exists(logFile_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGINT);
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 200 && done == 0; ++i) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  close(in[1]);
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "velka did not end within 10 s of the interrupt";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(SpineTest, CompletionScripts) {
  auto bash = run({"completion", "bash"});
  ASSERT_EQ(bash.status, 0);
  EXPECT_THAT(bash.out, StartsWith("# bash completion for velka"));
  EXPECT_EQ(bash.err, "");
  auto plain = run({"completion"});
  EXPECT_EQ(plain.out, bash.out);
  auto zsh = run({"completion", "zsh"});
  ASSERT_EQ(zsh.status, 0);
  EXPECT_THAT(zsh.out, StartsWith("#compdef velka\n"));
  EXPECT_THAT(zsh.out, HasSubstr("<<'BASH_COMPLETION_EOF'\n\n" + bash.out + "\nBASH_COMPLETION_EOF\n}\n"));
  EXPECT_THAT(zsh.out, EndsWith("\n __velka_bash_source <(__velka_convert_bash_to_zsh)\n_complete velka 2>/dev/null\n"));
}

// The shells run the program by its name, as a user's shell does: it is put on the search path.
class ShellCompletionTest : public SpineTest {
 protected:
  void SetUp() override {
    SpineTest::SetUp();
    std::filesystem::create_directories(home_ + "/bin");
    std::filesystem::create_symlink(std::filesystem::absolute(binary()), home_ + "/bin/velka");
    std::filesystem::create_directories(home_ + "/work/sub");
    std::ofstream(home_ + "/work/servers.json") << "{}";
  }
  std::map<std::string, std::string> shellEnv() const {
    auto e = env();
    const char* path = std::getenv("PATH");
    e["PATH"] = home_ + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin");
    return e;
  }
  static std::string keys(const std::string& prefix) {
    std::string out;
    for (const char* k : {"velka.email", "velka.password", "velka.url", "vsphere.api_path", "vsphere.insecure",
                          "vsphere.password", "vsphere.server", "vsphere.tls", "vsphere.username"}) {
      if (std::string(k).starts_with(prefix)) out += std::string(k) + "\n";
    }
    return out;
  }
};

// Asks a real bash with bash-completion loaded for the completions of a command line.
class BashCompletionTest : public ShellCompletionTest {
 protected:
  std::string complete(const std::string& line) {
    std::string script =
        "source /usr/share/bash-completion/bash_completion\n"
        "source <(\"$VELKA\" completion bash)\n"
        "COMP_LINE=\"$LINE\"; COMP_POINT=${#COMP_LINE}\n"
        "read -ra COMP_WORDS <<< \"$LINE\"\n"
        "[[ \"$LINE\" == *' ' ]] && COMP_WORDS+=('')\n"
        "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
        "__start_velka velka\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\" | sort\n";
    ProcessSpec spec;
    spec.argv = {"/bin/bash", "--norc", "--noprofile", "-c", script};
    spec.env = shellEnv();
    spec.env["VELKA"] = binary();
    spec.env["LINE"] = line;
    spec.cwd = home_;
    spec.timeout = std::chrono::seconds(30);
    auto r = runProcess(spec);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
};

TEST_F(BashCompletionTest, CompletesCommandsFlagsArgumentsAndPaths) {
  struct Case {
    std::string line;
    std::string want;
  } cases[] = {
      {"velka ver", "version\n"},
      {"velka c", "check-updates\ncompletion\nconfig\n"},
      {"velka sync s", "servers\n"},
      {"velka completion ", "bash\nfish\nzsh\n"},
      // The configuration keys, asked of the program itself.
      {"velka config get-value ", keys("")},
      {"velka config set vs", keys("vs")},
      {"velka --debug config get-value velka.e", keys("velka.e")},
      {"velka --deb", "--debug\n"},
      {"velka version --k", "--keep-log\n"},  // inherited from the root
      {"velka version --he", "--help\n"},
      {"velka --log-file work/s", "work/servers.json\nwork/sub\n"},
      {"velka --config work/", "work/servers.json\nwork/sub\n"},
      {"velka --debug sync ", "apps\ndbs\nnmap\nservers\nvsphere\n"},
      {"velka --log-file x sy", "sync\n"},  // a two-word flag's value is skipped
  };
  for (const auto& c : cases) EXPECT_EQ(complete(c.line), c.want) << c.line;
}

// The program's own answer to the scripts: candidates, then the directive for the shell. It
// starts nothing: no log, no cache, no configuration file.
TEST_F(ShellCompletionTest, CompletionRequestsAnswerWithoutStartingUp) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"__completeNoDesc", "config", "get-value", ""}, keys("") + ":4\n"},
      {{"__completeNoDesc", "config", "set", "velka."}, keys("velka.") + ":4\n"},
      {{"__completeNoDesc", "config", "get-value", "velka.url", ""}, ":0\n"},
      {{"__complete", "config", "l"}, "list\tView Velka Tools properties\n:4\n"},
      {{"__completeNoDesc", "sync", "s"}, "servers\n:4\n"},
      {{"__completeNoDesc", "version", "--ke"}, "--keep-log\n:4\n"},
      {{"__completeNoDesc", "--log-file", ""}, ":0\n"},
      {{"__completeNoDesc", "sync", ""}, "apps\ndbs\nnmap\nservers\nvsphere\n:4\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 0) << c.args[1];
    EXPECT_EQ(r.out, c.out) << c.args[1];
    EXPECT_EQ(r.err, "") << c.args[1];
  }
  EXPECT_FALSE(std::filesystem::exists(home_ + "/cfg")) << "no log, cache or configuration for completions";
}

// zsh at a real terminal: the completion script loaded through its bash emulation lists the
// configuration keys at a tab.
TEST_F(ShellCompletionTest, ZshAtATerminalOffersTheConfigurationKeys) {
  ProcessSpec spec;
  spec.argv = {"/usr/bin/zsh", "-f", "-i"};
  spec.env = shellEnv();
  spec.env["PS1"] = "READY> ";
  spec.env["TERM"] = "xterm";
  spec.cwd = home_;
  spec.timeout = std::chrono::seconds(60);
  auto r = runInTerminal(spec, {{"READY> ", "autoload -U compinit && compinit -u && source <(velka completion zsh)"},
                                {"READY> ", "velka config get-value \t"},
                                {"READY> ", "velka completion \t"},
                                {"READY> ", "exit"}});
  EXPECT_FALSE(r.timedOut) << r.out;
  for (const char* key : {"velka.email", "velka.password", "velka.url", "vsphere.api_path", "vsphere.insecure",
                          "vsphere.password", "vsphere.server", "vsphere.tls", "vsphere.username"}) {
    EXPECT_THAT(r.out, HasSubstr(key));
  }
  EXPECT_THAT(r.out, ::testing::ContainsRegex("bash +fish +zsh"));
  EXPECT_THAT(r.out, Not(HasSubstr("work/"))) << "no file names where the program knows the words";
}

// fish asks the program for every word and offers files only where the program allows them.
TEST_F(ShellCompletionTest, FishCompletesCommandsFlagsKeysAndPaths) {
  auto script = run({"completion", "fish"});
  ASSERT_EQ(script.status, 0);
  EXPECT_THAT(script.out, StartsWith("# fish completion for velka\n"));
  EXPECT_EQ(script.err, "");
  struct Case {
    std::string line;
    std::string want;
  } cases[] = {
      {"velka ver", "version\tPrint the version number of Velka Tools\n"},
      {"velka config get-value ", keys("")},
      {"velka config set vsphere.t", "vsphere.tls\n"},
      {"velka completion ", "bash\nfish\nzsh\n"},
      {"velka sync s", "servers\tSync your servers directly to the Velka Corvane API\n"},
      {"velka version --ke", "--keep-log\tDo not overwrite previous log file entries\n"},
      {"velka --log-file work/s", "work/servers.json\nwork/sub/\n"},
      {"velka --debug sync ", ""},
      {"velka config get-value velka.url wo", "work/\n"},
  };
  for (const auto& c : cases) {
    ProcessSpec spec;
    spec.argv = {"/usr/bin/fish", "--no-config", "-c", "velka completion fish | source; complete -C \"$LINE\""};
    spec.env = shellEnv();
    spec.env["LINE"] = c.line;
    spec.cwd = home_;
    spec.timeout = std::chrono::seconds(30);
    auto r = runProcess(spec);
    EXPECT_EQ(r.status, 0) << c.line << r.err;
    if (c.line == "velka --debug sync ") {
      EXPECT_THAT(r.out, StartsWith("apps\t")) << r.out;
      EXPECT_THAT(r.out, HasSubstr("\nvsphere\t")) << r.out;
      continue;
    }
    if (c.line == "velka ver") {
      EXPECT_THAT(r.out, StartsWith("version\t")) << r.out;
      continue;
    }
    EXPECT_EQ(r.out, c.want) << c.line;
  }
}

}  // namespace
}  // namespace velka::e2e
