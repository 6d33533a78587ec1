#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "reader/json_reader.h"
#include "reader/multi_reader.h"

namespace velka::reader {
namespace {

using json = nlohmann::ordered_json;

// An input that hands out its text a few bytes per read, so documents, marks and numbers
// straddle buffer refills.
class TrickleInput : public io::Input {
 public:
  TrickleInput(std::string data, std::size_t step) : data_(std::move(data)), step_(step) {}
  long read(char* buf, std::size_t n) override {
    std::size_t k = std::min({n, step_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, k, buf);
    pos_ += k;
    return static_cast<long>(k);
  }

 private:
  std::string data_;
  std::size_t step_;
  std::size_t pos_ = 0;
};

// The names of the elements of "servers" of every document, or the error text.
struct Read {
  std::vector<std::string> names;
  std::string error;
};

Read readServers(io::Input& in) {
  Read r;
  auto st = readElements(in, "input", "servers", "ServersSyncRequest", [&](json&& v) -> Status {
    r.names.push_back(v.is_object() && v.contains("name") ? v["name"].get<std::string>() : v.dump());
    return {};
  });
  if (!st) r.error = st.error().text();
  return r;
}

// A list nested `depth` deep.
std::string deep(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ReadElements, Sources) {
  struct Case {
    std::string name;
    std::string input;
    std::vector<std::string> names;
    std::string error;  // a prefix of the expected error text; empty: success
  };
  const std::vector<Case> cases = {
      {"one document", R"({"servers":[{"name":"a"},{"name":"b"}]})", {"a", "b"}, ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"servers\":[{\"name\":\"a\"}]}", {"a"}, ""},
      {"documents back to back", R"({"servers":[{"name":"a"}]}{"servers":[{"name":"b"}]})", {"a", "b"}, ""},
      {"documents with white space", "\n {\"servers\":[{\"name\":\"a\"}]}\r\n\t{\"servers\":[{\"name\":\"b\"}]}\n",
       {"a", "b"}, ""},
      {"other members ignored", R"({"apps":[{"name":"x"}],"servers":[{"name":"a","custom_fields":{"k":[1,{"z":2}]}}],"n":{"servers":[1]}})",
       {"a"}, ""},
      {"member missing", R"({"apps":[{"name":"x"}]})", {}, ""},
      {"empty list", R"({"servers":[]})", {}, ""},
      {"null list", R"({"servers":null})", {}, ""},
      {"empty source", "", {}, ""},
      {"white space then bracket", "  \n ]", {}, ""},
      {"null document", "null", {}, ""},
      {"malformed second document", R"({"servers":[{"name":"a"}]} {"servers":[{"name":"b"},]})", {"a", "b"},
       "invalid JSON at byte "},
      {"not JSON", "this is not json", {}, "invalid JSON at byte "},
      {"cut short", R"({"servers":[{"name":"a"})", {"a"}, "invalid JSON at byte "},
      {"array document", R"([{"servers":[]}])", {},
       "json: cannot unmarshal array into value of type ServersSyncRequest"},
      {"member not a list", R"({"servers":{"name":"a"}})", {},
       "json: cannot unmarshal object into field servers of type list"},
      {"scalar elements handed over", R"({"servers":[1,"x",null]})", {"1", "\"x\"", "null"}, ""},
      {"byte-order mark between documents", "{\"servers\":[{\"name\":\"a\"}]}\xEF\xBB\xBF{\"servers\":[{\"name\":\"b\"}]}",
       {"a"}, "invalid JSON at byte 26: invalid character"},
      {"byte-order mark after white space", "{\"servers\":[]}\n\xEF\xBB\xBF{\"servers\":[]}", {}, "invalid JSON at byte 15"},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"servers\":[]}", {}, "invalid JSON at byte 3"},
      {"element at the deepest nesting", R"({"servers":[)" + deep(998) + "]}", {deep(998)}, ""},
      {"element nested too deeply", R"({"servers":[{"name":"a"},)" + deep(30000) + "]}", {"a"},
       "JSON nested deeper than 1000 levels"},
      {"other member nested too deeply", R"({"x":)" + deep(30000) + R"(,"servers":[{"name":"a"}]})", {},
       "JSON nested deeper than 1000 levels"},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {std::size_t(1), std::size_t(2), std::size_t(1) << 20}) {
      SCOPED_TRACE(c.name + " / step " + std::to_string(step));
      TrickleInput in(c.input, step);
      Read r = readServers(in);
      EXPECT_EQ(r.names, c.names);
      if (c.error.empty()) {
        EXPECT_EQ(r.error, "");
      } else {
        EXPECT_TRUE(r.error.starts_with(c.error)) << r.error;
      }
    }
  }
}

TEST(ReadElements, MalformedDocumentStopsTheSource) {
  // Nothing after the failing document is read.
  io::StringInput in(R"({"servers":[{"name":"a"}]} {"servers":[ oops ]} {"servers":[{"name":"c"}]})");
  Read r = readServers(in);
  EXPECT_EQ(r.names, std::vector<std::string>{"a"});
  EXPECT_NE(r.error.find("syntax error"), std::string::npos) << r.error;
}

TEST(ReadElements, ElementErrorEndsTheSource) {
  io::StringInput in(R"({"servers":[{"name":"a"},{"name":"b"},{"name":"c"}]})");
  int seen = 0;
  auto st = readElements(in, "input", "servers", "T", [&](json&&) -> Status {
    if (++seen == 2) return fail("bad record");
    return {};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "bad record");
  EXPECT_EQ(seen, 2);
}

TEST(JsonDocuments, DocumentThatIsTheList) {
  struct Case {
    std::string input;
    std::vector<std::string> got;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"([{"a":[1,{"b":2}]},3,"x",null,[]])", {R"({"a":[1,{"b":2}]})", "3", "\"x\"", "null", "[]"}, ""},
      {"[]", {}, ""},
      {"null", {}, ""},
      {R"({"servers":[]})", {}, "json: cannot unmarshal object into value of type []Server"},
      {"[1,", {"1"}, "invalid JSON at byte "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    io::StringInput in(c.input);
    ByteSource src(in, "answer");
    JsonDocuments docs(src);
    ASSERT_TRUE(*docs.more());
    std::vector<std::string> got;
    auto st = docs.nextElements("", "[]Server", [&](json&& v) -> Status {
      got.push_back(v.dump());
      return {};
    });
    EXPECT_EQ(got, c.got);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().text().starts_with(c.error)) << st.error().text();
    }
  }
}

TEST(JsonDocuments, WholeValues) {
  io::StringInput in(R"({"a":{"b":[1,2.5,-3,"x",true,null]}} [1] {"c":{}})");
  ByteSource src(in, "input");
  JsonDocuments docs(src);
  std::vector<json> got;
  while (*docs.more()) {
    auto v = docs.next();
    ASSERT_TRUE(v) << v.error().text();
    got.push_back(*v);
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], json::parse(R"({"a":{"b":[1,2.5,-3,"x",true,null]}})"));
  EXPECT_EQ(got[1], json::parse("[1]"));
  EXPECT_EQ(got[2], json::parse(R"({"c":{}})"));
}

// A number ends only at the byte after it, which may begin the next document.
TEST(JsonDocuments, NumberDirectlyFollowedByADocument) {
  struct Case {
    std::string text;
    std::vector<std::string> documents;
  } cases[] = {{"1{\"a\":1}", {"1", "{\"a\":1}"}},
               {"-2.5[3]7", {"-2.5", "[3]", "7"}},
               {"12\"x\"", {"12", "\"x\""}},
               {"8}", {"8"}}};
  for (const auto& c : cases) {
    io::StringInput in(c.text);
    ByteSource src(in, "input");
    JsonDocuments docs(src);
    std::vector<json> got;
    while (*docs.more()) {
      auto v = docs.next();
      ASSERT_TRUE(v) << c.text << ": " << v.error().text();
      got.push_back(*v);
    }
    ASSERT_EQ(got.size(), c.documents.size()) << c.text;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], json::parse(c.documents[i])) << c.text;
  }
}

TEST(JsonDocuments, WholeValuesNestedTooDeeply) {
  io::StringInput in("[1] " + deep(30000) + " [2]");
  ByteSource src(in, "input");
  JsonDocuments docs(src);
  ASSERT_TRUE(*docs.more());
  ASSERT_TRUE(docs.next());
  ASSERT_TRUE(*docs.more());
  auto v = docs.next();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(), "JSON nested deeper than 1000 levels");
  EXPECT_EQ(v.error().integer("Offset"), 1004);
}

// The multi-source reader over real files and a reader.
class MultiReader : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("reader_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    auto p = dir_ / name;
    std::ofstream(p) << text;
    return p.string();
  }
  std::filesystem::path dir_;
};

Decode<std::vector<std::string>> serverNames() {
  return [](io::Input& in, std::string_view name) -> velka::Result<std::vector<std::string>> {
    std::vector<std::string> names;
    auto st = readElements(in, name, "servers", "ServersSyncRequest", [&](json&& v) -> Status {
      names.push_back(v["name"].get<std::string>());
      return {};
    });
    if (!st) return fail(std::move(st.error()));
    return names;
  };
}

TEST_F(MultiReader, EverySourceDeliversOnce) {
  std::string good = write("good.json", R"({"servers":[{"name":"a"}]}{"servers":[{"name":"b"}]})");
  std::string bad = write("bad.json", "not json");
  std::string missing = (dir_ / "gone.json").string();
  std::string dir = dir_.string();
  auto piped = std::make_shared<io::StringInput>(R"({"servers":[{"name":"p"}]})");

  auto results = stream(serverNames(), {good, bad, missing, dir}, {piped});
  std::map<std::string, std::string> got;  // source -> names joined or error
  while (auto r = results->next()) {
    std::string v;
    if (r->value) {
      for (auto& n : *r->value) v += n + ",";
    } else {
      v = "error: " + r->value.error().text();
    }
    EXPECT_TRUE(got.emplace(r->source(), v).second) << "twice: " << r->source();
    EXPECT_EQ(r->reader != nullptr, r->file.empty());
  }
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got["input"], "p,");
  EXPECT_EQ(got[good], "a,b,");
  EXPECT_TRUE(got[bad].starts_with("error: invalid JSON at byte 2: syntax error")) << got[bad];
  EXPECT_EQ(got[missing], "error: open " + missing + ": no such file or directory");
  EXPECT_EQ(got[dir], "error: read " + dir + ": is a directory");
}

TEST_F(MultiReader, OpenErrorIsAPathError) {
  std::string missing = (dir_ / "gone.json").string();
  auto results = stream(serverNames(), {missing}, {});
  auto r = results->next();
  ASSERT_TRUE(r && !r->value);
  EXPECT_EQ(r->value.error().kind(), "PathError");
  EXPECT_EQ(r->value.error().str("Path"), missing);
  EXPECT_FALSE(results->next());
}

TEST_F(MultiReader, NoSources) {
  auto results = stream(serverNames(), {}, {});
  EXPECT_FALSE(results->next());
}

TEST_F(MultiReader, SourcesAreReadAtTheSameTime) {
  // Two decoders that each wait for the other to have started: read one after the other,
  // they would never finish.
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  Decode<int> decode = [&](io::Input&, std::string_view) -> velka::Result<int> {
    std::unique_lock lock(mu);
    ++started;
    cv.notify_all();
    if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return started == 2; })) return fail("alone");
    return 1;
  };
  auto results = stream(decode, {write("a", ""), write("b", "")}, {});
  int ok = 0;
  while (auto r = results->next()) ok += r->value ? *r->value : 0;
  EXPECT_EQ(ok, 2);
}

TEST_F(MultiReader, ConsumerLeavingEarlyEndsTheTasks) {
  std::vector<std::string> files;
  for (int i = 0; i < 8; ++i) files.push_back(write("f" + std::to_string(i), R"({"servers":[]})"));
  auto results = stream(serverNames(), files, {});
  ASSERT_TRUE(results->next());
  results.reset();  // must return: the remaining senders are released
  SUCCEED();
}

}  // namespace
}  // namespace velka::reader
