// `velka login vsphere`, `get vsphere` and `sync vsphere` as a user runs them, against vCenter
// simulators (govmomi's, tests/support/vcsim) and the test workspace on loopback: prompts at a
// terminal and their refusal when input is piped, the saved settings, the printed inventory, the
// converted servers as the workspace receives them, TLS on, off and without verification, lapsed
// sessions, faults, and endpoints that are no vSphere API. The simulators are started once for
// the suite and stopped by their process ids.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "workspace_fixture.h"

namespace velka::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::ordered_json;

constexpr const char* kUser = "administrator@vsphere.local";
constexpr const char* kPassword = "Vc-S3cret&<pw>";

// One simulator process, started with `args`; its address is read from the line it prints.
struct Simulator {
  pid_t pid = -1;
  std::string hostPort;  // 127.0.0.1:PORT

  static std::unique_ptr<Simulator> start(std::vector<std::string> args) {
    int out[2];
    if (::pipe(out) != 0) return nullptr;
    auto sim = std::make_unique<Simulator>();
    args.insert(args.begin(), VCSIM_BINARY);
    sim->pid = ::fork();
    if (sim->pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // "URL https://user:pass@127.0.0.1:PORT/sdk"
    auto at = line.find('@');
    auto path = line.find("/sdk", at == std::string::npos ? 0 : at);
    if (!line.starts_with("URL ") || at == std::string::npos || path == std::string::npos) {
      sim->stop();
      return nullptr;
    }
    sim->hostPort = line.substr(at + 1, path - at - 1);
    return sim;
  }

  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(50000);
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    pid = -1;
  }
  ~Simulator() { stop(); }
};

class VsphereE2E : public WorkspaceE2E {
 protected:
  static inline fs::path certDir;
  static inline std::map<std::string, std::unique_ptr<Simulator>> sims;

  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/velka-vcsim-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    certDir = tmpl;
    // The simulator's own key is 1024-bit, which OpenSSL refuses: a 2048-bit one of ours.
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
                      "subjectAltName=IP:127.0.0.1 -keyout " +
                      (certDir / "key.pem").string() + " -out " + (certDir / "cert.pem").string() + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::vector<std::string> tls = {"-cert", (certDir / "cert.pem").string(), "-key",
                                          (certDir / "key.pem").string()};
    const std::vector<std::string> login = {"-username", kUser, "-password", kPassword};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
    const std::map<std::string, std::vector<std::string>> specs = {
        // Six VMs on two pages; the first names a host that does not exist, the last has no guest facts.
        {"main", with(with({"-vm", "3", "-page", "4", "-orphan", "-bare"}, tls), login)},
        {"plain", with({"-vm", "1", "-expire-after", "4"}, login)},
        {"plain-fault", with({"-vm", "1", "-expire-after", "4", "-lapse-fault"}, login)},
        {"fault-paging", with(with({"-vm", "2", "-page", "2", "-fault-continue"}, tls), login)},
        {"repeat-token", with(with({"-vm", "2", "-page", "2", "-repeat-token"}, tls), login)},
        {"html", with({"-mode", "html"}, tls)},
        {"404", with({"-mode", "404"}, tls)},
        {"redirect", with(with({"-mode", "redirect-login", "-vm", "1"}, tls), login)},
        {"garbage", with({"-mode", "garbage"}, tls)},
        {"truncate", with(with({"-mode", "truncate", "-vm", "1"}, tls), login)},
    };
    for (const auto& [name, args] : specs) {
      auto sim = Simulator::start(args);
      ASSERT_TRUE(sim) << "simulator " << name << " did not start";
      sims[name] = std::move(sim);
    }
  }

  static void TearDownTestSuite() {
    sims.clear();
    std::error_code ec;
    fs::remove_all(certDir, ec);
  }

  // The program with the workspace configured, and vSphere through the environment when
  // `sim` is named (certificate checks off unless `verify`).
  ProcessSpec spec(std::vector<std::string> args, const std::string& sim = "", bool verify = false) {
    ProcessSpec s = programSpec(std::move(args));
    s.unset.insert(s.unset.end(), {"VSPHERE_SERVER", "VSPHERE_USERNAME", "VSPHERE_PASSWORD", "VSPHERE_TLS",
                                   "VSPHERE_INSECURE", "VSPHERE_API_PATH", "NO_PROXY"});
    s.env.erase("NO_PROXY");
    if (!sim.empty()) {
      s.env["VSPHERE_SERVER"] = sims.at(sim)->hostPort;
      s.env["VSPHERE_USERNAME"] = kUser;
      s.env["VSPHERE_PASSWORD"] = kPassword;
      s.env["VSPHERE_TLS"] = sim.starts_with("plain") ? "false" : "true";
      s.env["VSPHERE_INSECURE"] = verify ? "false" : "true";
    }
    return s;
  }

  ProcessResult velka(const ProcessSpec& s) {
    auto r = runProcess(s);
    EXPECT_FALSE(r.timedOut) << "velka did not finish: " << r.out << r.err;
    return r;
  }

  ProcessResult velkaAtTerminal(ProcessSpec s, const std::vector<Exchange>& script) {
    s.env["TERM"] = "dumb";
    s.timeout = std::chrono::seconds(30);
    auto r = runInTerminal(s, script);
    EXPECT_FALSE(r.timedOut) << "velka did not finish: " << r.out;
    return r;
  }

  std::string configText() { return readFile(appDir() / "config.yaml"); }

  std::vector<Exchange> loginScript(const std::string& server, const std::string& password, const std::string& insecure) {
    return {{"vSphere Server", server},           {"vSphere Username", kUser}, {"vSphere Password", password},
            {"vSphere API Endpoint", ""},         {"Use SSL/TLS?", ""},        {"Skip HTTPS certificate checks?", insecure}};
  }
};

TEST_F(VsphereE2E, LoginAtTerminalTestsAndSavesTheSettings) {
  const std::string server = sims.at("main")->hostPort;
  auto r = velkaAtTerminal(spec({"login", "vsphere"}), loginScript(server, kPassword, "y"));
  ASSERT_EQ(r.status, 0) << r.out;
  // The questions in order, the stored defaults offered in brackets.
  EXPECT_THAT(r.out, HasSubstr("vSphere API Endpoint [/sdk]: "));
  EXPECT_THAT(r.out, HasSubstr("Login to vSphere successful."));
  EXPECT_THAT(r.out, Not(HasSubstr(kPassword)));  // not echoed
  std::string saved = configText();
  EXPECT_THAT(saved, HasSubstr("server: " + server));  // the port kept
  EXPECT_THAT(saved, HasSubstr("username: " + std::string(kUser)));
  EXPECT_THAT(saved, HasSubstr("insecure: true"));
  EXPECT_THAT(saved, Not(HasSubstr(kPassword)));  // encrypted
  // The vSphere password is stored (encrypted); the workspace's, given by the environment, is not.
  ASSERT_NE(saved.find("vsphere:"), std::string::npos) << saved;
  EXPECT_THAT(saved.substr(saved.find("vsphere:")), Not(HasSubstr("password: \"\""))) << saved;
  struct stat st {};
  ASSERT_EQ(::stat((appDir() / "config.yaml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The saved settings serve the other commands, and the next login offers them.
  auto got = velka(spec({"get", "vsphere"}));
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(Json::parse(got.out)["VirtualMachines"].size(), 6u);
  auto again = velkaAtTerminal(spec({"login", "vsphere"}), loginScript("", kPassword, ""));
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_THAT(again.out, HasSubstr("vSphere Server [" + server + "]: "));
  EXPECT_THAT(again.out, HasSubstr("Skip HTTPS certificate checks? [y] (Y/n): "));
}

TEST_F(VsphereE2E, LoginFailuresSaveNothing) {
  const std::string server = sims.at("main")->hostPort;
  struct Case {
    std::string name;
    std::vector<Exchange> script;
    std::string why;
  } cases[] = {
      {"wrong password", loginScript(server, "wrong", "y"),
       "Login: ServerFaultCode: Login failure"},
      // Certificate checks stay on unless skipping them is asked for: the test certificate is
      // trusted by nobody.
      {"certificate checked", loginScript(server, kPassword, "n"), "certificate"},
      {"nothing listens", loginScript("127.0.0.1:9", kPassword, "y"), "connect: connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = velkaAtTerminal(spec({"login", "vsphere"}), c.script);
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_THAT(r.out, HasSubstr("Login to vSphere failed."));
    EXPECT_THAT(r.out, HasSubstr(c.why));
    EXPECT_THAT(configText(), Not(HasSubstr("server: 127.0.0.1")));
  }
}

TEST_F(VsphereE2E, LoginRefusesPipedInputBeforeAnyQuestion) {
  ProcessSpec s = spec({"login", "vsphere"});
  s.input = "127.0.0.1:9\nuser\npassword\n";
  auto r = velka(s);
  EXPECT_EQ(r.status, 255);
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("vSphere Server")));
  EXPECT_THAT(r.err, HasSubstr("Looks like you're trying to pipe some data to Velka Tools"));
  EXPECT_THAT(configText(), Not(HasSubstr("127.0.0.1:9")));
}

TEST_F(VsphereE2E, GetPrintsEveryVirtualMachineWithAllProperties) {
  auto r = velka(spec({"get", "vsphere"}, "main"));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_THAT(r.out, ::testing::StartsWith("{\n  \"VirtualMachines\": [\n    {\n      \"self\": {"));
  ASSERT_THAT(r.out, ::testing::EndsWith("\n  ]\n}\n"));
  Json doc = Json::parse(r.out);
  ASSERT_EQ(doc.size(), 1u);
  const Json& vms = doc["VirtualMachines"];
  ASSERT_EQ(vms.size(), 6u);  // both pages
  std::set<std::string> ids;
  for (const auto& vm : vms) {
    ids.insert(vm["self"]["value"].get<std::string>());
    EXPECT_EQ(vm["self"]["type"], "VirtualMachine");
    for (const char* p : {"name", "config", "summary", "runtime", "parent", "resourcePool", "capability"}) {
      EXPECT_TRUE(vm.contains(p)) << p;
    }
    EXPECT_TRUE(vm["summary"]["config"]["numCpu"].is_number());
    EXPECT_TRUE(vm["summary"]["config"]["template"].is_boolean());
    EXPECT_TRUE(vm["config"]["hardware"]["device"].is_array());
    EXPECT_EQ(vm["summary"]["runtime"]["host"]["type"], "HostSystem");
    if (vm.contains("guest") && vm["guest"].contains("net")) {
      // Lists stay lists however many elements they hold.
      EXPECT_EQ(vm["guest"]["net"].size(), 2u);
      EXPECT_EQ(vm["guest"]["net"][1]["ipAddress"].size(), 1u);
      EXPECT_THAT(vm["guest"]["hostName"].get<std::string>(), ::testing::EndsWith(".lab.example"));
    }
  }
  EXPECT_EQ(ids.size(), 6u);
}

TEST_F(VsphereE2E, SyncSendsEveryConvertedServer) {
  auto r = velka(spec({"sync", "vsphere"}, "main"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Server Sync Successful!"));
  auto reqs = server->requestsTo("servers/sync");
  ASSERT_EQ(reqs.size(), 1u);
  Json servers = Json::parse(reqs[0].body)["servers"];
  ASSERT_EQ(servers.size(), 6u);
  const std::vector<std::string> members = {
      "assigned_id",  "cpu_count",        "cpu_name",         "fqdn",  "host_name", "ip_addresses",
      "operating_system", "operating_system_version", "ram_allocated_gb", "ram_used_gb",
      "storage_allocated_gb", "storage_used_gb", "virtual"};
  int bare = 0, orphans = 0;
  for (const auto& s : servers) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : s.items()) keys.push_back(k);
    EXPECT_EQ(keys, members);
    EXPECT_EQ(s["virtual"], true);
    EXPECT_FALSE(s["assigned_id"].get<std::string>().empty());
    EXPECT_THAT(s["host_name"].get<std::string>(), ::testing::MatchesRegex("DC0_(H0|C0_RP0)_VM[0-9]+"));
    const std::string cpu = s["cpu_name"];
    if (cpu.empty()) {
      ++orphans;
    } else {
      EXPECT_THAT(cpu, ::testing::MatchesRegex(R"(Intel\(R\) Xeon\(R\) Gold 62[0-9][0-9] CPU @ 2\.10GHz)"));
    }
    const std::string fqdn = s["fqdn"];
    if (fqdn.empty()) {
      ++bare;
      EXPECT_TRUE(s["ip_addresses"].is_null());
      EXPECT_EQ(s["operating_system"], "");
      EXPECT_EQ(s["operating_system_version"], "");
      EXPECT_EQ(s["storage_used_gb"], 0);
      EXPECT_EQ(s["storage_allocated_gb"], 0);
      continue;
    }
    // The simulator's facts for VM n: vm<n>.lab.example, addresses from n, storage 2 GiB used
    // and 2 + n GiB allocated, 4 GiB of memory with 1.5 GiB used, 1 + n % 4 CPUs.
    ASSERT_TRUE(fqdn.starts_with("vm") && fqdn.ends_with(".lab.example")) << fqdn;
    int n = std::stoi(fqdn.substr(2));
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", n);
    Json ips = {"10.0.0." + std::to_string(n + 1), std::string("fe80::") + hex, "192.168.0." + std::to_string(n + 1)};
    EXPECT_EQ(s["ip_addresses"], ips);
    EXPECT_EQ(s["operating_system"], "Debian GNU/Linux 12 (64-bit)");
    // The first of the two detailed-data keys in the extra configuration.
    EXPECT_EQ(s["operating_system_version"], "prettyName='Debian GNU/Linux 12 (bookworm)' build=" + std::to_string(n));
    EXPECT_EQ(s["cpu_count"], 1 + n % 4);
    EXPECT_EQ(s["ram_allocated_gb"], 4);
    EXPECT_EQ(s["ram_used_gb"], 1.5);
    EXPECT_EQ(s["storage_used_gb"], 2);
    EXPECT_EQ(s["storage_allocated_gb"], 2 + n);
  }
  EXPECT_EQ(bare, 1);
  EXPECT_EQ(orphans, 1);
  // The JSON numbers are written as the platform reads them: whole numbers without a fraction.
  EXPECT_THAT(reqs[0].body, HasSubstr("\"ram_allocated_gb\":4,\"ram_used_gb\":1.5"));
}

TEST_F(VsphereE2E, SyncToJsonPrintsTheAnswer) {
  auto r = velka(spec({"sync", "vsphere", "--to-json"}, "main"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("Server Sync Successful!")));
  Json printed = Json::parse(r.out.substr(r.out.find('[')));
  ASSERT_EQ(printed.size(), 6u);
  EXPECT_TRUE(printed[0].contains("host_name"));
}

TEST_F(VsphereE2E, PlainHttpAndLapsedSessions) {
  struct Case {
    std::string sim;
    std::string logged;
  } cases[] = {
      // The session lapses before the second retrieval: vCenter says it is no longer active.
      {"plain", "The vSphere session has lapsed; logging in again"},
      // Or the question itself is refused: a new session is opened.
      {"plain-fault", "Could not check the vSphere session; opening a new one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sim);
    server->clearRequests();
    auto r = velka(spec({"sync", "vsphere", "--debug"}, c.sim));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.logged));  // the debug log is on the error stream
    EXPECT_THAT(r.out, HasSubstr("Server Sync Successful!"));
    EXPECT_EQ(Json::parse(server->requestsTo("servers/sync").at(0).body)["servers"].size(), 2u);
  }
}

// Login at a terminal, get and sync, all with --debug: the password is in no output, log or
// other file the program leaves (config.yaml holds it encrypted).
TEST_F(VsphereE2E, PasswordNeverLoggedEvenWhenDebugging) {
  const std::string server = sims.at("main")->hostPort;
  std::vector<std::string> printed;
  auto login = velkaAtTerminal(spec({"login", "vsphere", "--debug", "--keep-log"}), loginScript(server, kPassword, "y"));
  ASSERT_EQ(login.status, 0) << login.out;
  printed.push_back(login.out);
  for (const char* command : {"get", "sync"}) {
    auto r = velka(spec({command, "vsphere", "--debug", "--keep-log"}));
    ASSERT_EQ(r.status, 0) << command << ": " << r.err;
    printed.insert(printed.end(), {r.out, r.err});
  }
  std::string log = readFile(appDir() / "velka.log");
  EXPECT_THAT(log, HasSubstr("Loaded vSphere config data"));
  EXPECT_THAT(log, HasSubstr("\"vsphere.password\":\"******\""));
  EXPECT_THAT(log, HasSubstr("Retrieved page 1 of VirtualMachine"));  // the SOAP calls were logged
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (entry.is_regular_file()) printed.push_back(readFile(entry.path()));
  }
  for (const std::string& text : printed) {
    EXPECT_THAT(text, Not(HasSubstr(kPassword)));
    EXPECT_THAT(text, Not(HasSubstr("Vc-S3cret")));
  }
}

// A proxy that refuses is named as such, not taken for the vCenter refusing.
TEST_F(VsphereE2E, DeadProxyIsNamed) {
  ProcessSpec s = spec({"sync", "vsphere"}, "main");
  // An address of loopback (IPv4 in IPv6) that the proxy rules do not exempt as loopback.
  s.env["VSPHERE_SERVER"] = "[::ffff:127.0.0.1]:9";
  s.env["HTTPS_PROXY"] = "http://127.0.0.1:1";
  auto r = velka(s);
  EXPECT_EQ(r.status, 255) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("proxyconnect tcp: dial tcp 127.0.0.1:1: connect: connection refused")) << r.err;
  EXPECT_TRUE(server->requestsTo("servers/sync").empty());
}

TEST_F(VsphereE2E, FailuresEndTheCommandWithoutSendingAnything) {
  struct Case {
    std::string name;
    std::string sim;         // simulator, or empty with `serverText`
    std::string serverText;  // VSPHERE_SERVER when no simulator
    bool verify = false;
    std::string why;
  } cases[] = {
      {"fault while paging", "fault-paging", "", false,
       "ContinueRetrievePropertiesEx: ServerFaultCode: The session is not authenticated to page further."},
      {"token given again", "repeat-token", "", false,
       "ContinueRetrievePropertiesEx: page 2 gives the continuation token of page 1 again"},
      {"HTML page", "html", "", false, "RetrieveServiceContent: the answer is not a SOAP envelope (its root element is <html>)"},
      {"not found", "404", "", false, "answered 404 Not Found"},
      // Following it would send the password again, wherever the redirect points.
      {"redirect", "redirect", "", false, "Login: https://" + sims.at("redirect")->hostPort +
                                                "/sdk answered 307 Temporary Redirect (redirects are not followed)"},
      {"not XML", "garbage", "", false, "RetrieveServiceContent: the answer is not well-formed XML"},
      {"cut short", "truncate", "", false, "RetrievePropertiesEx: the answer ends before its SOAP envelope is closed"},
      {"certificate", "main", "", true, "certificate"},
      {"unreachable", "", "127.0.0.1:9", false, "dial tcp 127.0.0.1:9: connect: connection refused"},
      {"no host", "", "not a host!", false, "invalid vSphere server \"not a host!\""},
      {"no server", "", "", false, "http: no Host in request URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->clearRequests();
    for (const char* command : {"sync", "get"}) {
      ProcessSpec s = spec({command, "vsphere"}, c.sim.empty() ? "main" : c.sim, c.verify);
      if (c.sim.empty()) s.env["VSPHERE_SERVER"] = c.serverText;
      auto r = velka(s);
      EXPECT_EQ(r.status, 255) << command << ": " << r.out << r.err;
      EXPECT_THAT(r.err, HasSubstr(c.why)) << command;
      if (std::string(command) == "get") {
        EXPECT_EQ(r.out, "");
      }
    }
    EXPECT_TRUE(server->requestsTo("servers/sync").empty());
  }
}

}  // namespace
}  // namespace velka::e2e
