#include "base/console/safe_text.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace velka::console {
namespace {

struct Case {
  const char* name;
  std::string in;
  LineBreaks lines;
  std::string want;
};

TEST(SafeText, ControlsBecomeVisibleEscapes) {
  const Case cases[] = {
      {"plain ascii kept", "ASP.NET 4.0.30319", LineBreaks::escape, "ASP.NET 4.0.30319"},
      {"clear screen", "4.0\x1b[2J\x1b[H", LineBreaks::escape, "4.0\\x1b[2J\\x1b[H"},
      {"window title (OSC ... BEL)", "\x1b]0;pwned\x07", LineBreaks::escape, "\\x1b]0;pwned\\x07"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), LineBreaks::escape, "a\\x00b\\x7f"},
      {"line breaks escaped on one line", "a\nb\tc", LineBreaks::escape, "a\\x0ab\\x09c"},
      {"line breaks kept for multi-line output", "a\nb\tc", LineBreaks::keep, "a\nb\tc"},
      {"carriage return always escaped", "ok\rFAKE", LineBreaks::keep, "ok\\x0dFAKE"},
      {"C1 CSI as UTF-8", "x\xc2\x9b" "2J", LineBreaks::escape, "x\\u009b2J"},
      {"C1 range ends", "\xc2\x80\xc2\x9f\xc2\xa0", LineBreaks::escape, "\\u0080\\u009f\xc2\xa0"},
      {"bare 8-bit CSI byte", "x\x9b" "2J", LineBreaks::escape, "x\\x9b2J"},
      {"valid UTF-8 kept", "Zürich 日本 \xf0\x9f\x98\x80", LineBreaks::escape,
       "Zürich 日本 \xf0\x9f\x98\x80"},
      {"cut sequence at the end", "ab\xe6\x97", LineBreaks::escape, "ab\\xe6\\x97"},
      {"overlong slash", "\xc0\xaf", LineBreaks::escape, "\\xc0\\xaf"},
      {"surrogate", "\xed\xa0\x80", LineBreaks::escape, "\\xed\\xa0\\x80"},
      {"empty", "", LineBreaks::escape, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safeText(c.in, c.lines), c.want) << c.name;
  }
}

TEST(SafeText, OutputHasNoControlsAndIsValidUtf8ForEveryByte) {
  // Every single byte and every two-byte pair: nothing the terminal would act on survives.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      std::string in{static_cast<char>(a), static_cast<char>(b)};
      std::string out = safeText(in);
      ASSERT_EQ(utf8::firstInvalid(out), std::string_view::npos) << a << "," << b;
      for (std::size_t i = 0; i < out.size(); ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        ASSERT_FALSE(c < 0x20 || c == 0x7F) << a << "," << b;
        if (c == 0xC2 && i + 1 < out.size()) {
          auto d = static_cast<unsigned char>(out[i + 1]);
          ASSERT_FALSE(d >= 0x80 && d <= 0x9F) << a << "," << b;
        }
      }
    }
  }
}

}  // namespace
}  // namespace velka::console
