#include "message/catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/io.h"
#include "base/log.h"
#include "message/kinds.h"
#include "velka/build_settings.h"

namespace velka::message {
namespace {

using namespace std::string_literals;

Error make(std::string_view kind, std::string text) { return Error(std::string(kind), std::move(text)); }

Error dnsError(std::string err, std::string name) {
  Error e = make(kinds::kDNS, "lookup " + name + ": " + err);
  e.set("Err", err).set("Name", name);
  return e;
}

Error urlError(std::string op, std::string url, Error cause) {
  Error e = Error::wrapAs(std::string(kinds::kURL), std::move(cause), op + " \"" + url + "\"");
  e.set("Op", op).set("URL", url);
  return e;
}

Error apiError(int status, std::string text) {
  Error e = make(kinds::kErrorResponse, std::move(text));
  e.set("StatusCode", std::int64_t{status});
  return e;
}

Error notInteractive(std::string property) {
  Error e = make(kinds::kNotInteractive, "Terminal is not interactive: can't prompt for \"" + property + "\"");
  e.set("Property", property);
  return e;
}

std::string ways(std::string what, std::string key, std::string flag, std::string env) {
  return "You can specify your Velka Corvane " + what +
         " using one of the following methods:\n\n\t- executing `velka login`\n\t- executing `velka config set " +
         key + "`\n\t- with `" + flag + "` flag\n\t- setting `" + env + "` environment variable\n";
}

const std::string kPipe =
    "\nLooks like you're trying to pipe some data to Velka Tools,\n"
    "but Velka Tools itself is trying to prompt you to enter ";

struct Case {
  const char* name;
  Error error;
  std::string text;
};

std::vector<Case> cases() {
  std::vector<Case> c;
  c.push_back({"generic", Error("boom"), "\nboom\n"});
  c.push_back({"unknown kind", make("SomethingElseError", "odd"), "\nodd\n"});
  {
    Error e = make(kinds::kAnalyzeWebTimeout, "timeout");
    e.set("Timeout", std::int64_t{30});
    c.push_back({"web timeout", e,
                 "\nIt looks like the server did not respond for 30 seconds.\n\n"
                 "You can try to increase the request timeout with --timeout flag.\n"});
  }
  c.push_back({"container process", make(kinds::kContainerProcess, "exit 3"),
               "\nWhoops, looks like things did not work as we planned.\n"});
  c.push_back({"engine missing", make(kinds::kConnectionFailed, "no docker"),
               "\nWhoops, looks like you don't have Docker installed.\nGo to this page for installation instructions:\n\n  "s +
                   build::kDockerInstallUrl + "\n"});
  c.push_back({"object missing", make(kinds::kObjectNotFound, "No such image: x"),
               "\nNo such image: x\n\nVelka Tools cannot find required resources to perform the requested operation.\n"
               "This might happen if you are running Velka Tools in offline mode.\n"
               "Have you run 'velka backup' and 'velka restore'?\n"});
  c.push_back({"permission, socket",
               make(kinds::kPermissionDenied, "dial unix /var/run/docker.sock: connect: permission denied"),
               "You don't have enough permissions to communicate with Docker daemon.\n\n"
               "Checkout this troubleshooting section for possible workaround:\n"s +
                   build::kGuidesUrl + "/troubleshooting.html#docker-non-root\n"});
  c.push_back({"permission, other", make(kinds::kPermissionDenied, "denied by policy"), "\n"});
  {
    Error e = make(kinds::kInvalidHTTPMethod, "invalid method");
    e.set("Method", "PATCH").set("ValidMethods", std::vector<std::string>{"GET", "POST", "PUT", "DELETE"});
    c.push_back({"http method", e,
                 "\nYou were trying to use PATCH as the HTTP method, which is not supported.\n\n"
                 "The accepted methods are: GET, POST, PUT, DELETE.\n"});
  }
  c.push_back({"dns no such host", dnsError("no such host", "nope.example"),
               "\nLooks like the site, nope.example, doesn't exist.\nPlease check you typed it correctly.\n"});
  c.push_back({"dns misbehaving", dnsError("server misbehaving", "bad.example"),
               "\nThe server for the site, bad.example, is misbehaving.\nPlease try again later.\n"});
  c.push_back({"dns refused", dnsError("read udp 127.0.0.1:53: read: connection refused", "x.example"),
               "\nCan't resolve x.example.\nCheck your internet connection settings or set up an appropriate "
               "HTTP_PROXY\nenvironment variable.\n"});
  c.push_back({"dns no address", dnsError("dial udp: connect: cannot assign requested address", "y.example"),
               "\nCan't resolve y.example.\nCheck your internet connection settings.\n"});
  c.push_back({"dns other", dnsError("i/o timeout", "z.example"), "\nlookup z.example: i/o timeout\n"});
  c.push_back({"url with dns cause", urlError("Get", "https://nope.example/api", dnsError("no such host", "nope.example")),
               "\nGet https://nope.example/api\nLooks like the site, nope.example, doesn't exist.\n"
               "Please check you typed it correctly.\n"});
  c.push_back({"url timeout",
               urlError("Post", "https://slow.example",
                        Error("context deadline exceeded (Client.Timeout exceeded while awaiting headers)")),
               "\nPost https://slow.example\nThe server did not respond in 15 seconds.\n"
               "If you try again it may respond sooner.\n"});
  c.push_back({"url redirects", urlError("Get", "https://loop.example", Error("stopped after 10 redirects")),
               "\nGet https://loop.example\nToo many redirects.\n"});
  c.push_back({"url other", urlError("Get", "https://x.example", Error("tls: handshake failure")),
               "\nGet https://x.example\ntls: handshake failure\n"});
  c.push_back({"not interactive, url", notInteractive("velka.url"),
               kPipe + "\"velka.url\".\n\n" + ways("Workspace URL", "velka.url", "--velka-url", "VELKA_URL")});
  c.push_back({"not interactive, workspace label", notInteractive("Velka Workspace"),
               kPipe + "\"Velka Workspace\".\n\n" + ways("Workspace URL", "velka.url", "--velka-url", "VELKA_URL")});
  c.push_back({"not interactive, email", notInteractive("Velka E-mail"),
               kPipe + "\"Velka E-mail\".\n\n" + ways("login email", "velka.email", "--velka-email", "VELKA_EMAIL")});
  c.push_back({"not interactive, password", notInteractive("velka.password"),
               kPipe + "\"velka.password\".\n\n" +
                   ways("password", "velka.password", "--velka-password", "VELKA_PASSWORD")});
  c.push_back({"not interactive, other", notInteractive("Application"), kPipe + "\"Application\".\n\n"});
  c.push_back({"api 401", apiError(401, "401 Unauthorized"),
               "\nLogin or password you specified is invalid.\nPlease correct and try again.\n"});
  c.push_back({"api 404", apiError(404, "GET https://acme/api/v1/x: 404 Not Found"),
               "\nGET https://acme/api/v1/x: 404 Not Found\n"});
  {
    Error e = make(kinds::kAnalysisNotEnabled, "not enabled");
    e.set("APIHost", "acme.example.com");
    c.push_back({"analysis not enabled", e,
                 "\nDatabase Analysis is not enabled for your workspace.\n\nTo enable it, go to this page:\n\n"
                 "\thttps://acme.example.com/preferences\n"});
  }
  {
    Error e = make(kinds::kUnmarshalType, "json: cannot unmarshal");
    e.set("Field", "servers.cpu").set("Value", "string").set("Type", "int");
    c.push_back({"json type", e,
                 "\nError unmarshalling JSON, cannot parse field \"servers.cpu\" from type \"string\" into type "
                 "\"int\" \n"});
  }
  {
    Error e = make(kinds::kLogin, "login failed");
    e.set("Message", "Invalid credentials");
    c.push_back({"login", e,
                 "\nInvalid credentials\n\nSome information might be wrong, please provide login details in the "
                 "form of:\n  Velka Workspace URL = \""s +
                     build::kExampleHost + "\"\n  Velka E-Mail = \"" + build::kExampleEmail +
                     "\"\n  Velka Password = \"*********\"\n"});
  }
  {
    Error e = make(kinds::kAnalyze, "analysis failed");
    e.set("Paths", std::vector<std::string>{"/src/a", "/src/b"}).set("Reason", "container exited");
    c.push_back({"code analysis", e,
                 "\nStatic code analysis failed for paths: \n\n\t/src/a\n\t/src/b\n\nReason: container exited\n"});
  }
  {
    Error e = make(kinds::kProcessing, "processing failed");
    e.set("Reason", "no data");
    c.push_back({"log analysis", e,
                 "\nLog analysis failed during processing of the requested files.\nReason: no data\n"});
  }
  {
    Error path = Error::wrapAs(std::string(kinds::kPath), Error("no such file or directory"), "open /x/y");
    path.set("Op", "open").set("Path", "/x/y");
    Error timeout = make(kinds::kAnalyzeWebTimeout, "t");
    timeout.set("Timeout", std::int64_t{5});
    Error wrappedDns = Error::wrap(dnsError("no such host", "gone.example"), "fetch gone.example");
    Error wrappedUrl = Error::wrap(urlError("Get", "https://r.example", Error("stopped after 10 redirects")), "fetch");
    Error list = Error::list({apiError(401, "unauthorized"), wrappedDns, timeout, path, wrappedUrl, Error("plain")});
    c.push_back({"list", list,
                 "\nLogin or password you specified is invalid.\nPlease correct and try again.\n"
                 "\nLooks like the site, gone.example, doesn't exist.\nPlease check you typed it correctly.\n"
                 "\nIt looks like the server did not respond for 5 seconds.\n\n"
                 "You can try to increase the request timeout with --timeout flag.\n"
                 "\n/x/y: no such file or directory\n"
                 "\nGet https://r.example\nToo many redirects.\n"
                 "\nplain\n"});
  }
  return c;
}

TEST(Catalogue, EveryTemplateRendersItsText) {
  for (const auto& c : cases()) {
    EXPECT_EQ(renderError(c.error), c.text) << c.name;
  }
}

TEST(Catalogue, OnlyTheOwnKindChoosesTheTemplate) {
  // A generic error wrapping an API error is shown by its own text.
  Error wrapped = Error::wrap(apiError(401, "unauthorized"), "ping");
  EXPECT_EQ(renderError(wrapped), "\nping: unauthorized\n");
}

TEST(Catalogue, ExecuteForErrorFramesTheMessage) {
  io::StringOutput out;
  ASSERT_TRUE(executeForError(out, apiError(401, "x"), FrameData{"/home/u/velka.log", "discover.html"}));
  EXPECT_EQ(out.str(),
            "\nOh, looks like something is wrong!\n"
            "\nLogin or password you specified is invalid.\nPlease correct and try again.\n"
            "\nFind more help at "s +
                build::kGuidesUrl + "/discover.html\nIf you are having troubles, you can reach us at " +
                build::kSupportEmail + "\nand send us the log file located at /home/u/velka.log\n");

  io::StringOutput noGuide;
  ASSERT_TRUE(executeForError(noGuide, Error("plain"), FrameData{"/l", ""}));
  EXPECT_THAT(noGuide.str(), ::testing::StartsWith("\nOh, looks like something is wrong!\n\nplain\n\nFind more help at "s +
                                                   build::kGuidesUrl + "/\n"));

  io::StringOutput nothing;
  ASSERT_TRUE(executeForError(nothing, nullptr, FrameData{"/l", ""}));
  EXPECT_EQ(nothing.str(), "");
}

class RefusingOutput : public io::Output {
 public:
  bool write(std::string_view) override { return false; }
};

TEST(Catalogue, ExecuteForErrorReportsAFailedWrite) {
  RefusingOutput out;
  auto st = executeForError(out, Error("x"), FrameData{});
  EXPECT_FALSE(st);
}

TEST(Catalogue, GetForErrorOnlyTrims) {
  EXPECT_EQ(getForErrorOnly(apiError(500, "500 Internal Server Error")), "500 Internal Server Error");
  EXPECT_EQ(getForErrorOnly(make(kinds::kContainerProcess, "x")),
            "Whoops, looks like things did not work as we planned.");
}

TEST(Catalogue, UsageAndSuccessTexts) {
  EXPECT_EQ(invalidProperty("velka.nope", {"velka.email", "velka.url"}),
            "Invalid property: velka.nope\nValid properties:\n- velka.email\n- velka.url\n");
  EXPECT_EQ(setUsage(),
            "\nYou must provide a configuration name to set and the corresponding value.\n"
            "To see which configuration items you can set try the 'list' subcommand:\n"
            "  velka config list\n"
            "Some common ones are:\n- velka.email\n- velka.password\n- velka.url\n");
  EXPECT_EQ(serverSyncSuccess(3), "Server Sync Successful!\n3 entries were created/updated.\n");
  EXPECT_EQ(databaseSyncSuccess(0), "Database Sync Successful!\n0 entries were created/updated.\n");
  EXPECT_EQ(applicationSyncSuccess(12), "Application Sync Successful!\n12 entries were created/updated.\n");
  EXPECT_EQ(nmapSyncSuccess("acme.example.com"),
            "Nmap Sync Successful!\n\nHead out to https://acme.example.com/host-discovery to continue the process.\n");
  EXPECT_EQ(nmapSyncSuccess("a<b>&'\""), "Nmap Sync Successful!\n\nHead out to https://a&lt;b&gt;&amp;&#39;&#34;"
                                         "/host-discovery to continue the process.\n");
}

}  // namespace
}  // namespace velka::message

namespace velka::message {
namespace {

class CapturingWriter : public log::Writer {
 public:
  std::string type() const override { return "json"; }
  bool write(std::string_view event) override {
    lines += std::string(event);
    return true;
  }
  std::string lines;
};

TEST(Catalogue, LogsTheKindItLooksUp) {
  auto writer = std::make_shared<CapturingWriter>();
  log::Logger saved = log::global();
  log::global().setLevel(log::Level::Debug).setOutput(writer);
  renderError(make(kinds::kErrorResponse, "x"));
  renderError(make("OddError", "y"));
  log::global() = saved;
  EXPECT_THAT(writer->lines, ::testing::HasSubstr("Error type is ErrorResponse"));
  EXPECT_THAT(writer->lines, ::testing::HasSubstr("Error type is OddError"));
  EXPECT_THAT(writer->lines, ::testing::HasSubstr("No custom message for error type OddError"));
  EXPECT_THAT(writer->lines, ::testing::Not(::testing::HasSubstr("No custom message for error type ErrorResponse")));
}

}  // namespace
}  // namespace velka::message
