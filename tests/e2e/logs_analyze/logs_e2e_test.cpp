// `velka analyze logs` and `velka analyze logs generate` as a user runs them: on the shipped
// nginx and IIS samples and on bad input, reading the PDF back with poppler.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "workspace_server.h"

namespace {

namespace fs = std::filesystem;

const std::string kSource = VELKA_SOURCE_DIR;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

// The program under test: VELKA_BIN when set, else the program of this build.
const std::string& binary() {
  static const std::string chosen = [] {
    if (const char* b = std::getenv("VELKA_BIN")) return std::string(b);
    return std::string(VELKA_BINARY);
  }();
  return chosen;
}

class AnalyzeLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "velka-logs-e2e-XXXXXX").string();
    dir_ = ::mkdtemp(t.data());
    fs::create_directories(dir_ + "/home");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program in the test's directory with its own home, every outside address on a
  // closed loopback port, and a bounded run time.
  Outcome velka(const std::string& args, const std::string& extraEnv = "") {
    const std::string env = "env -u VELKA_URL -u VELKA_EMAIL -u VELKA_PASSWORD " + extraEnv + " HOME=" + quote(dir_ + "/home") + " XDG_CONFIG_HOME=" + quote(dir_ + "/home") +
                            " VELKA_UPDATE_SITE=http://127.0.0.1:9 VELKA_CRASH_REPORT_URL=http://127.0.0.1:9"
                            " VELKA_ANALYTICS_URL=http://127.0.0.1:9 VELKA_IPINFO_URL=http://127.0.0.1:9"
                            " VELKA_FALLBACK_DNS=127.0.0.1:9 VELKA_IMAGE_REGISTRY=127.0.0.1:9/velka TZ=UTC ";
    return shell("cd " + quote(dir_) + " && " + env + "timeout -k 5 180 " + quote(binary()) + " " + args);
  }
  Outcome shell(const std::string& command) {
    const std::string out = dir_ + "/.out", err = dir_ + "/.err";
    const int rc = std::system((command + " >" + quote(out) + " 2>" + quote(err) + " </dev/null").c_str());
    Outcome o;
    o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    o.out = readAll(out);
    o.err = readAll(err);
    return o;
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write(const std::string& name, const std::string& content) {
    fs::create_directories(fs::path(path(name)).parent_path());
    std::ofstream(path(name), std::ios::binary) << content;
  }

  // Share of dark pixels of a page rendered in grey.
  double inkOnPage(const std::string& pdf, int page) {
    const std::string prefix = path("page");
    auto r = shell("pdftoppm -gray -r 40 -f " + std::to_string(page) + " -l " + std::to_string(page) + " " +
                   quote(pdf) + " " + quote(prefix));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string pgm;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind("page-", 0) == 0) {
        pgm = readAll(e.path().string());
        fs::remove(e.path());
      }
    // P5 header: magic, width, height, maximum, then the bytes.
    std::istringstream in(pgm);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    if (magic != "P5" || w <= 0 || h <= 0) return 0;
    std::string pixels((std::istreambuf_iterator<char>(in)), {});
    // The chart sits between 40 mm and about 150 mm from the top of 297 mm.
    std::size_t dark = 0, total = 0;
    for (int y = h * 45 / 297; y < h * 140 / 297; ++y)
      for (int x = w / 10; x < w * 9 / 10; ++x, ++total)
        if (static_cast<unsigned char>(pixels[static_cast<std::size_t>(y * w + x)]) < 200) ++dark;
    return total ? static_cast<double>(dark) / static_cast<double>(total) : 0;
  }

  std::string dir_;
};

TEST_F(AnalyzeLogs, SamplesGiveASixPageReport) {
  auto r = velka("analyze logs " + quote(kSource + "/samples/logs/nginx") + " " +
                 quote(kSource + "/samples/logs/iis/*.log") + " --output report");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Successfully processed apache/nginx logs from " + kSource + "/samples/logs/nginx/access.log"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Successfully processed iis logs from"), std::string::npos);
  EXPECT_NE(r.out.find("Web logs analyzed."), std::string::npos);
  EXPECT_NE(r.out.find("Total files missed: 0"), std::string::npos);
  EXPECT_NE(r.out.find("Web Log Analysis succeeded. Results saved to file report.pdf"), std::string::npos);
  ASSERT_TRUE(fs::exists(path("report.pdf")));

  auto info = shell("pdfinfo " + quote(path("report.pdf")));
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Pages:           6"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("A4"), std::string::npos) << info.out;

  auto fonts = shell("pdffonts " + quote(path("report.pdf")));
  EXPECT_NE(fonts.out.find("NotoSans"), std::string::npos) << fonts.out;
  EXPECT_EQ(fonts.out.find(" no "), std::string::npos) << "every font embedded: " << fonts.out;

  auto text = shell("pdftotext -layout " + quote(path("report.pdf")) + " -");
  ASSERT_EQ(text.status, 0);
  for (const char* expected :
       {"Web Log Analysis", "Assessment Report", "Generated on", "Log dates between 5 Jan 2026",
        "Request Count For 2026", "Request Count For February 2026", "Request Count Per Hour For",
        "Average Requests Per Day", "Total Network Utilisation For 2026", "1 of 6", "6 of 6",
        "This graph displays the number of requests per hour in one given day."})
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;

  for (int page = 2; page <= 6; ++page) EXPECT_GT(inkOnPage(path("report.pdf"), page), 0.01) << "page " << page;
}

TEST_F(AnalyzeLogs, JsonResultAndGenerate) {
  auto r = velka("analyze logs " + quote(kSource + "/samples/logs/nginx/access.log") + " -j -o result --from 2026-01-10 --to 2026-01-20");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Results saved to file result.json"), std::string::npos);
  EXPECT_EQ(fs::status(path("result.json")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  auto doc = nlohmann::ordered_json::parse(readAll(path("result.json")));
  std::vector<std::string> keys;
  for (auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"time_series", "lines", "files", "created_at"}));
  ASSERT_FALSE(doc["time_series"].empty());
  EXPECT_EQ(doc["time_series"].front()["time"].get<std::string>().substr(0, 10), "2026-01-10");
  // The end bound is the instant 2026-01-20 00:00 UTC: that day itself is not included.
  EXPECT_EQ(doc["time_series"].back()["time"].get<std::string>().substr(0, 10), "2026-01-19");
  long requests = 0;
  for (const auto& b : doc["time_series"]) {
    requests += b["transaction_count"].get<long>();
    EXPECT_EQ(b["user_count"].get<std::size_t>(), b["users"].size());
  }
  EXPECT_GT(requests, 0);
  EXPECT_EQ(doc["files"]["read"], 1);

  auto g = velka("analyze logs generate result.json");
  ASSERT_EQ(g.status, 0) << g.out << g.err;
  EXPECT_NE(g.out.find("Successfully generated PDF report. Results saved to file " + path("result.pdf")),
            std::string::npos)
      << g.out;
  auto info = shell("pdfinfo " + quote(path("result.pdf")));
  EXPECT_NE(info.out.find("Pages:           6"), std::string::npos) << info.out;
}

TEST_F(AnalyzeLogs, MixedDirectoryCountsTheMissedFiles) {
  fs::create_directories(path("mixed"));
  fs::copy_file(kSource + "/tests/fixtures/logs/nginx-small.log", path("mixed/access.log"));
  fs::copy_file(kSource + "/tests/fixtures/logs/iis-small.log", path("mixed/u_ex.log"));
  fs::copy_file(kSource + "/tests/fixtures/logs/nginx-error.log", path("mixed/error.log"));
  fs::copy_file(kSource + "/assets/logo/velka-logo.png", path("mixed/logo.png"));
  write("mixed/cut.log", readAll(kSource + "/tests/fixtures/logs/nginx-small.log").substr(0, 20000));
  auto r = velka("analyze logs mixed -j");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("x Failed processing file mixed/error.log: unsupported log type"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("x Failed processing file mixed/logo.png: unsupported log type"), std::string::npos);
  EXPECT_NE(r.out.find("Successfully processed iis logs from mixed/u_ex.log"), std::string::npos);
  EXPECT_NE(r.out.find("Total files processed: 3"), std::string::npos);
  EXPECT_NE(r.out.find("Total files missed: 2"), std::string::npos);
  // The IIS directives are lines that match no format.
  EXPECT_NE(r.out.find("Total lines missed: 8"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(path("log-report.json")));
}

TEST_F(AnalyzeLogs, FailuresWriteNothing) {
  struct Case {
    std::string args, error;
  };
  write("one-day.log",
        "1.2.3.4 - - [01/Mar/2021:10:00:00 +0000] \"GET / HTTP/1.1\" 200 5 \"-\" \"-\"\n"
        "1.2.3.4 - - [01/Mar/2021:11:00:00 +0000] \"GET / HTTP/1.1\" 200 5 \"-\" \"-\"\n");
  const std::vector<Case> cases = {
      {"analyze logs 'nothing/*.log'", "no processable log files found"},
      {"analyze logs one-day.log",
       "not enough log data, requires log files to include log entries that are from at least 2 different days"},
      {"analyze logs --type iis " + quote(kSource + "/tests/fixtures/logs/nginx-small.log"),
       "no processable log files found"},
      {"analyze logs --type apache one-day.log", "unknown LogType, supported: any, ncsa, iis"},
      {"analyze logs", "requires at least 1 arg(s), only received 0"},
  };
  for (const auto& c : cases) {
    auto r = velka(c.args);
    EXPECT_EQ(r.status, 255) << c.args << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.args << "\n" << r.out << r.err;
    EXPECT_FALSE(fs::exists(path("log-report.pdf"))) << c.args;
  }
  // Nothing but the inputs and the program's home are left.
  for (const auto& e : fs::directory_iterator(dir_)) {
    const auto name = e.path().filename().string();
    EXPECT_TRUE(name == "home" || name == "one-day.log" || name[0] == '.') << name;
  }
}

TEST_F(AnalyzeLogs, GenerateRefusesWhatIsNotAResult) {
  write("not-json.json", "\x89PNG\r\n");
  write("list.json", "[1, 2]");
  write("one-day.json", R"({"time_series":[{"transaction_count":1,"user_count":1,"size_mb":0,)"
                        R"("time":"2021-03-01T10:00:00Z","users":{"1.2.3.4":true}}]})");
  for (const char* name : {"not-json.json", "list.json"}) {
    auto r = velka(std::string("analyze logs generate ") + name);
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_NE(r.out.find("x Failed, could not import JSON data from file."), std::string::npos) << r.out;
  }
  auto r = velka("analyze logs generate one-day.json");
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("x Failed, could not export PDF data to a file."), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("not enough log data"), std::string::npos) << r.err;
  auto missing = velka("analyze logs generate missing.json");
  EXPECT_EQ(missing.status, 255);
  EXPECT_NE(missing.err.find("missing.json: no such file or directory"), std::string::npos) << missing.err;
  for (const char* pdf : {"not-json.pdf", "list.pdf", "one-day.pdf", "missing.pdf"}) EXPECT_FALSE(fs::exists(path(pdf)));
}

TEST_F(AnalyzeLogs, UploadToTheWorkspace) {
  auto server = velka::testing::WorkspaceServer::start();
  ASSERT_TRUE(server) << server.error().text();
  const std::string env = "VELKA_URL=" + (*server)->url() + " VELKA_EMAIL=" + quote((*server)->options().email) +
                          " VELKA_PASSWORD=" + quote((*server)->options().password);
  auto a = velka("analyze logs " + quote(kSource + "/tests/fixtures/logs/nginx-small.log") + " -j -o result");
  ASSERT_EQ(a.status, 0) << a.out << a.err;

  auto missing = velka("analyze logs upload result.json --ssl-insecure", env);
  EXPECT_EQ(missing.status, 255);
  EXPECT_NE(missing.err.find("required flag(s) \"app-id\" not set"), std::string::npos) << missing.err;

  // Input is not a terminal: the confirmation takes its fallback, yes.
  auto r = velka("analyze logs upload result.json --app-id 42 --ssl-insecure", env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("You are about to upload the log analysis data for the application\n\n\tIntranet\n\nfrom the "
                       "file\n\n\t" + path("result.json")),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("can be viewed here when ready:\n\n\thttps://127.0.0.1/applications/42"), std::string::npos)
      << r.out;
  auto posts = (*server)->requestsTo("apps/42/analyses");
  ASSERT_EQ(posts.size(), 1u);
  auto body = nlohmann::ordered_json::parse(posts[0].body);
  const auto& analysis = body["analysis"];
  EXPECT_EQ(analysis["category"], "logs");
  EXPECT_EQ(analysis["format"], "json");
  EXPECT_EQ(analysis["tool"], "velka_logs");
  EXPECT_FALSE(analysis["tool_version"].get<std::string>().empty());
  EXPECT_TRUE(analysis["execute_params"]["args"].is_null());
  EXPECT_TRUE(analysis["execute_params"]["env"].is_null());
  ASSERT_TRUE(analysis["results"].is_string());
  auto saved = nlohmann::ordered_json::parse(readAll(path("result.json")));
  auto sent = nlohmann::ordered_json::parse(analysis["results"].get<std::string>());
  EXPECT_EQ(sent, saved);
  EXPECT_EQ(analysis["date"], saved["created_at"]);

  // A file that is not a result fails after the confirmation and sends nothing.
  write("bad.json", "not json");
  (*server)->clearRequests();
  auto bad = velka("analyze logs upload bad.json --app-id 42 --ssl-insecure", env);
  EXPECT_EQ(bad.status, 255);
  EXPECT_NE(bad.out.find("You are about to upload"), std::string::npos);
  EXPECT_TRUE((*server)->requestsTo("apps/42/analyses").empty());

  // An unknown application ends with the workspace's answer.
  auto unknown = velka("analyze logs upload result.json --app-id 7 --ssl-insecure", env);
  EXPECT_EQ(unknown.status, 255);
  EXPECT_TRUE((*server)->requestsTo("apps/7/analyses").empty());
}

}  // namespace
