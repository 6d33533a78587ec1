#include "base/log.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/io.h"

namespace velka::log {
namespace {

struct Sinks {
  std::shared_ptr<io::StringOutput> out = std::make_shared<io::StringOutput>();
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    result.push_back(text.substr(start, nl - start));
  return result;
}

bool isTimeText(std::string_view t) {
  if (t.size() != 19) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    char want = i == 4 || i == 7 ? '/' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '9';
    if (want == '9' ? !std::isdigit(static_cast<unsigned char>(c)) : c != want) return false;
  }
  return true;
}

TEST(Log, JsonLineHasLevelFieldsTimeMessageInOrder) {
  auto out = std::make_shared<io::StringOutput>();
  Logger l;
  l.setOutput(newJsonWriter(out)).setLevel(Level::Debug);
  l.forArea("sync").with("id", 42).with("ok", true).with("ratio", 0.5).withJson("payload", R"({"b":1,"a":[2]})")
      .with("name", "<a&b>")
      .debug("hello \"there\"");
  auto ls = lines(out->str());
  ASSERT_EQ(ls.size(), 1u);
  auto time = nlohmann::json::parse(ls[0])["time"].get<std::string>();
  EXPECT_TRUE(isTimeText(time)) << time;
  EXPECT_EQ(ls[0], R"({"level":"debug","area":"sync","id":42,"ok":true,"ratio":0.5,"payload":{"b":1,"a":[2]},)"
                   R"("name":"\u003ca\u0026b\u003e","time":")" + time + R"(","message":"hello \"there\""})");
}

TEST(Log, IntegerTypesAndValuesBecomeJson) {
  auto out = std::make_shared<io::StringOutput>();
  Logger l;
  l.setOutput(newJsonWriter(out));
  std::size_t size = 18446744073709551615ull;
  short small = -3;
  l.with("size", size).with("small", small).withValue("v", nlohmann::ordered_json{{"z", 1}, {"a", "<"}}).info("m");
  EXPECT_NE(out->str().find(R"("size":18446744073709551615,"small":-3,"v":{"z":1,"a":"\u003c"})"), std::string::npos)
      << out->str();
}

TEST(Log, EmptyMessageIsLeftOutAndDefaultErrorAddsNothing) {
  auto out = std::make_shared<io::StringOutput>();
  Logger l;
  l.setOutput(newJsonWriter(out));
  l.withErr(Error()).info("");
  auto obj = nlohmann::ordered_json::parse(lines(out->str()).at(0));
  EXPECT_FALSE(obj.contains("message"));
  EXPECT_FALSE(obj.contains("error"));
  l.withErr(Error("boom")).withFields({{"z", "1"}, {"a", "2"}}).warn("m");
  auto second = lines(out->str()).at(1);
  EXPECT_NE(second.find(R"("level":"warn","error":"boom","a":"2","z":"1","time")"), std::string::npos) << second;
}

TEST(Log, LevelsFilterAndUnknownLevelTextIsIgnored) {
  auto out = std::make_shared<io::StringOutput>();
  Logger l;
  l.setOutput(newJsonWriter(out));
  EXPECT_EQ(l.levelText(), "info");
  l.debug("hidden");
  l.setLevel("warn");
  l.info("hidden");
  l.warn("shown");
  l.setLevel("verbose");
  EXPECT_EQ(l.level(), Level::Warn);
  l.error("shown too");
  auto ls = lines(out->str());
  ASSERT_EQ(ls.size(), 2u);
  EXPECT_NE(ls[0].find("\"shown\""), std::string::npos);
}

TEST(Log, DerivedLoggerKeepsParentsStateAtDerivation) {
  auto first = std::make_shared<io::StringOutput>();
  auto second = std::make_shared<io::StringOutput>();
  Logger parent;
  parent.setOutput(newJsonWriter(first));
  Logger child = parent.with("k", "v");
  parent.setOutput(newJsonWriter(second)).setLevel(Level::Error);
  child.info("to first");
  parent.info("filtered");
  parent.error("to second");
  EXPECT_EQ(lines(first->str()).size(), 1u);
  EXPECT_NE(first->str().find("\"k\":\"v\""), std::string::npos);
  auto ls = lines(second->str());
  ASSERT_EQ(ls.size(), 1u);
  EXPECT_EQ(ls[0].find("\"k\""), std::string::npos) << "parent gained the child's field";
}

TEST(Log, DefaultLoggerDiscards) {
  Logger l;
  EXPECT_EQ(l.output()->type(), "text");
  l.info("nothing happens");  // no stream: must not crash
}

TEST(Log, ConsoleFormShowsErrorFirstThenSortedFieldsQuotedWhenNeeded) {
  Event e{Level::Warn, "2024/03/05 14:07:09", "disk low",
          {{"zeta", "1"}, {"path", "\"/tmp/a b\""}, {"error", "\"no space\""}, {"area", "\"cache\""}}};
  EXPECT_EQ(consoleLine(e, false),
            "2024/03/05 14:07:09 WRN disk low error=\"no space\" area=cache path=\"/tmp/a b\" zeta=1\n");
  Event quiet{Level::Panic, "2024/03/05 14:07:09", "", {}};
  EXPECT_EQ(consoleLine(quiet, false), "2024/03/05 14:07:09 PNC\n");
  EXPECT_NE(consoleLine(e, true).find("\x1b["), std::string::npos);
}

// A request body or an answer with line breaks stays on its event's one line.
TEST(Log, ConsoleFormKeepsAnEventOnOneLine) {
  Event e{Level::Debug, "2024/03/05 14:07:09", "curl -d '{\"a\":1}\n' \r\x01" "end", {{"body", "\"x\\ny\""}}};
  EXPECT_EQ(consoleLine(e, false),
            "2024/03/05 14:07:09 DBG curl -d '{\"a\":1}\\n' \\r\\x01end body=\"x\\ny\"\n");
}

TEST(Log, TeeWritesEachEventOnceToConsoleAndFile) {
  auto console = std::make_shared<io::StringOutput>();
  auto file = std::make_shared<io::StringOutput>();
  Logger l;
  l.setOutput(newTeeWriter({newTextWriter(console), newJsonWriter(file)}));
  EXPECT_EQ(l.output()->type(), "text|json");
  l.with("n", 1).info("once");
  auto c = lines(console->str());
  auto f = lines(file->str());
  ASSERT_EQ(c.size(), 1u);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_NE(c[0].find(" INF once n=1"), std::string::npos) << c[0];
  EXPECT_EQ(c[0].find('\x1b'), std::string::npos) << "colour on a non-terminal";
  EXPECT_EQ(f[0].front(), '{');
}

TEST(Log, TextWriterTurnsJsonLinesIntoConsoleForm) {
  auto console = std::make_shared<io::StringOutput>();
  auto w = newTextWriter(console);
  w->write(R"({"level":"error","error":"x","b":2,"time":"2024/03/05 14:07:09","message":"m"})" "\n");
  EXPECT_EQ(console->str(), "2024/03/05 14:07:09 ERR m error=x b=2\n");
}

TEST(Log, ConcurrentWritesNeverInterleave) {
  auto out = std::make_shared<io::StringOutput>();
  Logger l;
  l.setOutput(newJsonWriter(out));
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) l.with("t", t).info(std::string(50, 'a' + t));
    });
  threads.clear();
  auto ls = lines(out->str());
  ASSERT_EQ(ls.size(), 800u);
  for (const auto& line : ls) EXPECT_TRUE(nlohmann::json::accept(line)) << line;
}

TEST(Log, PanicLogsThenThrowsCrashEvenWhenFiltered) {
  auto out = std::make_shared<io::StringOutput>();
  Logger l;
  l.setOutput(newJsonWriter(out));
  try {
    l.panic("bad state");
    FAIL() << "panic returned";
  } catch (const Crash& c) {
    EXPECT_EQ(c.message, "bad state");
  }
  EXPECT_NE(out->str().find("\"level\":\"panic\""), std::string::npos);
}

TEST(LogDeathTest, FatalEndsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Logger l;
        l.setLevel("panic");
        l.fatal("gone");
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace velka::log
