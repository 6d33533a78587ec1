#include "web/targets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/io.h"
#include "web/normalize.h"

namespace velka::web {
namespace {

std::vector<std::string> drain(Channel<std::string>& c, std::size_t limit = 1000) {
  std::vector<std::string> out;
  while (auto v = c.recv()) {
    out.push_back(*v);
    if (out.size() >= limit) break;
  }
  return out;
}

// The target lines of `args` with `stdinText` as the standard input.
std::vector<std::string> targets(const std::vector<std::string>& args, std::string stdinText = "",
                                 std::size_t limit = 1000) {
  Channel<std::string> out;
  auto input = std::make_shared<io::StringInput>(std::move(stdinText));
  std::stop_source stop;
  std::thread reader([&] { readTargets(args, input, out, stop.get_token()); });
  auto got = drain(out, limit);
  stop.request_stop();
  out.close();
  reader.join();
  return got;
}

std::vector<std::string> urlsOf(const std::vector<std::string>& lines, std::vector<std::string>* dropped = nullptr) {
  Channel<std::string> in, out;
  std::thread feeder([&] {
    for (const auto& l : lines) in.send(l);
    in.close();
  });
  std::thread expander([&] {
    expandURLs(in, out, {}, [&](Error e) {
      if (dropped != nullptr) dropped->push_back(e.text());
    });
  });
  auto got = drain(out);
  feeder.join();
  expander.join();
  return got;
}

class TargetFiles : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("velka-targets-" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string file(const std::string& name, const std::string& text) {
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  }
};

TEST_F(TargetFiles, SourcesAreReadInOrderWithPlainTargetsLast) {
  std::string a = file("a.txt", "one.example\n10.0.0.0/31\ntwo.example");  // no final line break
  std::string b = file("b.txt", "three.example\n");
  EXPECT_EQ(targets({"plain.example", a, b, "192.0.2.4/31"}),
            (std::vector<std::string>{"10.0.0.0", "10.0.0.1", "one.example", "two.example", "three.example",
                                      "192.0.2.4", "192.0.2.5", "plain.example"}));
}

TEST_F(TargetFiles, StandardInputOnceAndNotAgain) {
  EXPECT_EQ(targets({}, "a.example\r\nb.example\n"), (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(targets({"-", "-"}, "a.example\n"), (std::vector<std::string>{"a.example"}));
}

TEST_F(TargetFiles, LongLineEndsItsFileButNotTheStream) {
  std::string big = file("big.txt", "first.example\n" + std::string(70000, 'x') + "\nnever.example\n");
  std::string next = file("next.txt", "next.example\n");
  EXPECT_EQ(targets({big, next}), (std::vector<std::string>{"first.example", "next.example"}));
  // In the standard input the same line ends everything.
  EXPECT_EQ(targets({"-", next}, "in.example\n" + std::string(70000, 'y') + "\nlater.example\n"),
            (std::vector<std::string>{"in.example"}));
}

TEST_F(TargetFiles, ByteOrderMarksAreSkipped) {
  std::string marked = file("marked.txt", "\xEF\xBB\xBF" "first.example\nsecond.example\n");
  EXPECT_EQ(targets({marked, "-"}, "\xEF\xBB\xBFin.example\n"),
            (std::vector<std::string>{"first.example", "second.example", "in.example"}));
  EXPECT_EQ(targets({}, "\xEF\xBB\xBFonly.example"), (std::vector<std::string>{"only.example"}));
}

TEST_F(TargetFiles, MissingFileIsAPlainTarget) {
  EXPECT_EQ(targets({(dir / "absent.txt").string()}), (std::vector<std::string>{(dir / "absent.txt").string()}));
}

TEST(Targets, WildcardsAreSpeltStar) {
  EXPECT_EQ(targets({"*.example.org", "http://*.example.org/x", "https://*.a.org", "a.*.example.org"}),
            (std::vector<std::string>{"star.example.org", "http://star.example.org/x", "https://star.a.org",
                                      "a.*.example.org"}));
}

TEST(Targets, HugeRangesAreStreamed) {
  // A /8 is never held: the reader stops as soon as nobody takes more.
  EXPECT_EQ(targets({"10.0.0.0/8"}, "", 3), (std::vector<std::string>{"10.0.0.0", "10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(targets({"2001:db8::ff/127"}), (std::vector<std::string>{"2001:db8::fe", "2001:db8::ff"}));
  EXPECT_EQ(targets({"10.0.0.255/31"}), (std::vector<std::string>{"10.0.0.254", "10.0.0.255"}));
  EXPECT_EQ(targets({"10.0.0.0/30"}), (std::vector<std::string>{"10.0.0.0", "10.0.0.1", "10.0.0.2", "10.0.0.3"}));
}

TEST(Targets, CidrParsing) {
  EXPECT_TRUE(CidrRange::parse("10.0.0.0/30"));
  EXPECT_TRUE(CidrRange::parse("::1/128"));
  for (const char* bad : {"10.0.0.0", "10.0.0.0/33", "10.0.0/8", "::1/129", "example.org/8", "10.0.0.0/", "/8"})
    EXPECT_FALSE(CidrRange::parse(bad)) << bad;
}

TEST(URLs, BareHostsGetBothSchemes) {
  EXPECT_EQ(urlsOf({"example.org", "https://Example.ORG:443/a/./b/../c/#frag", "HTTP://Example.org", "10.0.0.1"}),
            (std::vector<std::string>{"http://example.org", "https://example.org", "https://example.org/a/c",
                                      // the scheme test is case-sensitive: both schemes go in front
                                      "http://http:/Example.org", "https://http:/Example.org", "http://10.0.0.1",
                                      "https://10.0.0.1"}));
}

TEST(URLs, FailuresAreDroppedAndToldOncePerTarget) {
  std::vector<std::string> dropped;
  EXPECT_EQ(urlsOf({"bad host.example", "", "ok.example", "/nonexistent/file.txt", "http://010.020.030.040/"}, &dropped),
            (std::vector<std::string>{"http://ok.example", "https://ok.example"}));
  // The blank line holds no target and is not told.
  ASSERT_EQ(dropped.size(), 3u);
  EXPECT_TRUE(dropped[0].starts_with("bad host.example: ")) << dropped[0];
  EXPECT_TRUE(dropped[1].starts_with("/nonexistent/file.txt: not a file, a range or a URL that can be analysed: "))
      << dropped[1];
  EXPECT_NE(dropped[2].find("ambiguous IPv4 address"), std::string::npos) << dropped[2];
}

TEST(URLs, IPv6AddressesAreBracketed) {
  EXPECT_EQ(urlsOf(targets({"2001:db8::/127", "::ffff:10.0.0.0/127"})),
            (std::vector<std::string>{"http://[2001:db8::]", "https://[2001:db8::]", "http://[2001:db8::1]",
                                      "https://[2001:db8::1]", "http://[::ffff:10.0.0.0]", "https://[::ffff:10.0.0.0]",
                                      "http://[::ffff:10.0.0.1]", "https://[::ffff:10.0.0.1]"}));
  EXPECT_EQ(urlsOf({"::1"}), (std::vector<std::string>{"http://[::1]", "https://[::1]"}));
}

TEST(Normalize, Cases) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"https://Example.ORG:443/a/./b/../c/#frag", "https://example.org/a/c"},
      {"http://example.org:80/", "http://example.org"},
      {"http://example.org:8080/x/", "http://example.org:8080/x"},
      {"HTTP://example.org/%7euser/%2a?", "http://example.org/~user/*"},
      {"http://example.org//a///b", "http://example.org/a/b"},
      {"http://example.org/a b/%e2%82%ac", "http://example.org/a%20b/%E2%82%AC"},
      {"http://example.org/p?q=%c3%a9&x=1#f", "http://example.org/p?q=%C3%A9&x=1"},
      {"http://b\xC3\xBC" "cher.example/", "http://xn--bcher-kva.example"},
      {"http://\xEF\xBC\xA5xample.org", "http://example.org"},  // full-width E
      {"http://user:pw@Example.org/", "http://user:pw@example.org"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://example.org/a/..", "http://example.org"},
      {"http://example.org/s?q=a b&t=<x>|\"y\"", "http://example.org/s?q=a%20b&t=%3Cx%3E%7C%22y%22"},
      {"http://example.org/s?off=100%&q=caf\xC3\xA9", "http://example.org/s?off=100%25&q=caf%C3%A9"},
      {"http://10.20.30.40/", "http://10.20.30.40"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://0.0.0.0", "http://0.0.0.0"},
      {"http://v1.example.org", "http://v1.example.org"},
  };
  for (const auto& c : cases) {
    auto got = normalizeURL(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().text();
    EXPECT_EQ(*got, c.out) << c.in;
  }
  for (const char* bad : {"http://exa mple.org/", "http://example.org:8x/", "http://example.org/%zz", "http://",
                          "http:///path", "http://example.org/\x01", "http://\xF0\x9F\x98\x80.example",
                          // Number forms of IPv4 addresses that would be fetched from another
                          // address than the one reported.
                          "http://010.020.030.040", "http://0177.0.0.1", "http://2130706433/", "http://0x7f.1",
                          "http://127.1", "http://1.2.3.4.5", "http://example.123", "http://256.1.1.1",
                          "http://0x7f000001"}) {
    EXPECT_FALSE(normalizeURL(bad)) << bad;
  }
}

}  // namespace
}  // namespace velka::web
