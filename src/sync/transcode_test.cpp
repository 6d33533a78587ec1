// The transcoder against the typed path (decode into records, encode the records) on real
// and mutated documents: whenever it gives a payload, the payload is the typed path's, byte
// for byte; whenever the typed path fails, it gives none.

#include "sync/transcode.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "base/io.h"
#include "reader/byte_source.h"
#include "reader/json_reader.h"
#include "sync/documents.h"
#include "sync/payload.h"
#include "sync/send.h"

namespace velka::sync {
namespace {

// A file holding `text`, opened for reading; removed with the object.
class TextFile {
 public:
  explicit TextFile(const std::string& text) {
    char path[] = "/tmp/velka-transcode-XXXXXX";
    fd_ = ::mkstemp(path);
    path_ = path;
    EXPECT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::lseek(fd_, 0, SEEK_SET);
  }
  ~TextFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  io::FdInput input() const { return io::FdInput(fd_); }

 private:
  int fd_ = -1;
  std::string path_;
};

DocumentKind typedOnly(DocumentKind kind) {
  kind.schema = nullptr;
  return kind;
}

std::string describe(const Payload& p) {
  std::string out = std::to_string(p.count) + " [" + p.records + "]";
  for (const auto& [name, value] : p.customFields) out += " " + name + "=" + value;
  return out;
}

// Whether the transcoder read the text; checks it agrees with the typed path when it did.
bool agrees(const DocumentKind& kind, const std::string& text) {
  TextFile file(text);
  auto in = file.input();
  auto fast = transcodePayload(in, kind.member, *kind.schema);
  io::StringInput again(text);
  auto typed = payloadDecoder(typedOnly(kind))(again, "input");
  if (!fast) return false;
  EXPECT_TRUE(typed) << "the transcoder took what the typed path refuses (" << typed.error().text() << "): " << text;
  if (typed) {
    EXPECT_EQ(describe(*fast), describe(*typed)) << text;
  }
  return true;
}

const char* const kServers = R"({"servers":[
  {"host_name":"srv-1","fqdn":"srv-1.example.com","assigned_id":"A-1","description":"first <one> & \"quoted\"",
   "cpu_count":4,"cpu_name":"Xeon","ram_allocated_gb":16,"ram_used_gb":7.75,"storage_allocated_gb":1e3,
   "storage_used_gb":0.1,"operating_system":"Debian","operating_system_version":"12","ip_addresses":["10.0.0.1"],
   "role":"web","zone":"z","virtual":true,"environment":{"name":"Production","id":3,"created_at":"2024-01-02T03:04:05Z"},
   "custom_fields":{"owner":"team-1","tier":2,"cost":1.50,"zeta":null,"alpha":[1,{"b":2}]},
   "cluster":{"host_name":"c1"},"cluster_id":9,"move_group_id":0,"virtualization_cluster_id":"vc-1",
   "process_stats":[{"name":"nginx","pid":1,"ppid":0,"max_memory_used_mb":12.5,"memory_used_mb":3}],
   "created_at":"2024-01-02T03:04:05.5+01:00","updated_at":null,"id":18446744073709551615,"unknown":{"x":[1,2]}},
  null,
  {},
  {"host_name":"caf\u00e9 \ud83d\ude00 \u2028 naïve","cpu_count":-0,"ram_used_gb":123456789012345678,
   "storage_used_gb":-2.5e-7,"ip_addresses":{"a":"\u003c"},"custom_fields":{}}
 ],"other":{"servers":"not here"},"servers_count":3}
{"servers":null} null {"servers":[]} {}
)";

const char* const kApps = R"({"apps":[
  {"name":"shop","description":"d","total_users":2147483647,"revenue":10,"annual_hosting_costs":1.25,
   "annual_staff_costs":0,"uptime_requirements":"99.9","data_sensitivity":"high","frequency_of_deployments":"daily",
   "pii":false,"legal_holds":true,"cots":false,"source_code_controlled":true,"continuous_delivery":false,
   "business_continuity_plan":true,"can_run_on_linux":true,"end_of_support_date":"2030-01-01",
   "environment":{"name":"Test"},"environment_id":7,"tags":["a",1,null,{"k":"v"}],"source_code_location":["git"],
   "servers":[{"host_name":"s1","custom_fields":{"x":1}}],"database_instances":[{"name":"db1","database_size_mb":-5}],
   "urls":[{"url":"https://a.example"},{},{"other":1}],"business_owner":{"name":"Ann"},"business_owner_id":1,
   "technical_lead":"Bob","technical_lead_id":2,"custom_fields":{"b":"2","a":"1"}},
  {"name":"empty lists","tags":[],"servers":[],"urls":[],"code":null}
]})";

const char* const kDatabases = R"({"database_instances":[
  {"name":"db","description":"main","custom_fields":{"size":"L"},"database_path":"/var/lib","database_size_mb":9223372036854775807,
   "environment":{"id":1,"updated_at":"2024-02-29T23:59:59Z"},"environment_id":2}
]})";

struct Seed {
  DocumentKind kind;
  std::string text;
};

std::vector<Seed> seeds() {
  return {{serversDocument(), kServers}, {appsDocument(), kApps}, {databasesDocument(), kDatabases}};
}

TEST(Transcode, ReadsRealDocumentsAsTheTypedPathDoes) {
  for (const auto& seed : seeds()) EXPECT_TRUE(agrees(seed.kind, seed.text)) << seed.text;
  // A byte-order mark at the start of the file is skipped.
  EXPECT_TRUE(agrees(serversDocument(), "\xEF\xBB\xBF" + std::string(kServers)));
  // The fixtures the commands are tested with.
  for (const char* name : {"servers.json", "servers-bom-two-documents.json", "empty-servers.json"}) {
    std::ifstream f(std::string(SYNC_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_TRUE(agrees(serversDocument(), text.str())) << name;
  }
}

TEST(Transcode, LeavesToTheTypedPathWhatOnlyItDecides) {
  // Each would need the typed path's error or its way with repeated names; none may be taken.
  const char* const cases[] = {
      R"({"servers":[{"cpu_count":"four"}]})",                 // wrong type
      R"({"servers":[{"host_name":"a","host_name":"b"}]})",    // repeated member
      R"({"servers":[{"custom_fields":{"a":1,"a":2}}]})",      // repeated custom field
      R"({"servers":[{"created_at":"2024-13-01T00:00:00Z"}]})",  // not a time
      R"({"servers":[{"id":-1}]})",                            // negative id
      R"({"servers":[{"cpu_count":1e400}]})",                  // number overflow
      R"({"servers":[{"host_name":"a"}]})" "\xEF\xBB\xBF{}",   // a byte-order mark between documents
      R"({"servers":{}})",                                      // not a list
      R"([{"servers":[]}])",                                    // a list document
      R"({"servers":[{"host_name":"\ud800"}]})",               // lone surrogate
      "{\"servers\":[{\"host_name\":\"\xC3\"}]}",             // cut UTF-8 sequence
      R"({"servers":[{"host_name":"a"})",                      // cut document
      R"({"apps":[{"code":{"stats":null}}]})",                 // a member only the typed path reads
      R"({"serv\u0065rs":[{"host_name":"a"}]})",               // an escaped member name
  };
  for (const char* text : cases) {
    const bool app = std::string_view(text).find("apps") != std::string_view::npos;
    EXPECT_FALSE(agrees(app ? appsDocument() : serversDocument(), text)) << text;
  }
}

TEST(Transcode, MutatedDocumentsNeverDisagree) {
  std::mt19937 rng(20261218);
  const std::string alphabet = "{}[]\",:\\ 0-1.eE+tfnu\"\x80\xC3\xE2\x1F";
  int taken = 0, total = 0;
  for (const auto& seed : seeds()) {
    for (int i = 0; i < 1500; ++i) {
      std::string text = seed.text;
      const int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits; ++e) {
        const std::size_t at = rng() % text.size();
        switch (rng() % 3) {
          case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
          case 1: text.erase(at, 1 + rng() % 3); break;
          default: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        }
        if (text.empty()) text = "{}";
      }
      ++total;
      if (agrees(seed.kind, text)) ++taken;
    }
  }
  // Most single edits land in a string or keep the document valid: the fast path must still
  // take a fair share, or it has stopped doing its work.
  EXPECT_GT(taken, total / 10);
}

TEST(Transcode, OnlyRegularFilesAreRead) {
  io::StringInput text(kServers);
  EXPECT_FALSE(transcodePayload(text, "servers", serverSchema()));
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ASSERT_EQ(::write(pipeFds[1], "{}", 2), 2);
  ::close(pipeFds[1]);
  io::FdInput pipe(pipeFds[0]);
  EXPECT_FALSE(transcodePayload(pipe, "servers", serverSchema()));
  ::close(pipeFds[0]);
}

TEST(Transcode, AValueLargerThanTheWindowIsStillReadWhole) {
  // Records and member values cross the boundaries of the file window's reads.
  std::string big = R"({"skip":")" + std::string(3 << 20, 'x') + R"(","servers":[)";
  for (int i = 0; i < 20000; ++i) {
    if (i) big += ',';
    big += R"({"host_name":"h)" + std::to_string(i) + R"(","description":")" + std::string(i % 97, 'd') + R"("})";
  }
  big += "]}";
  EXPECT_TRUE(agrees(serversDocument(), big));
}

// The answer counter against the typed reader of answers.
TEST(CountListElements, CountsWhatTheAnswerReaderCounts) {
  const char* const answers[] = {"[]", " [ {\"id\":1} , {} , null , [1,2] , \"x\" ]  trailing", "null", "", "   ",
                                 "]", "[1,2,", "[1 2]", "{\"servers\":[]}", "[\"\\ud800\"]", "[1e400]", "[tru]"};
  for (const char* text : answers) {
    TextFile file(text);
    auto in = file.input();
    auto fast = countListElements(in);
    io::StringInput again(text);
    std::size_t typedCount = 0;
    auto typed = forEachAnswer(again, "[]interface {}", [&](nlohmann::ordered_json&&) -> Status {
      ++typedCount;
      return {};
    });
    if (!fast) continue;
    EXPECT_TRUE(typed) << text;
    EXPECT_EQ(*fast, typedCount) << text;
  }
  TextFile list("[{\"a\":1},{\"b\":[2]}]");
  auto in = list.input();
  EXPECT_EQ(countListElements(in), std::optional<std::size_t>(2));
}

}  // namespace
}  // namespace velka::sync
