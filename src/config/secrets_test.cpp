#include "config/secrets.h"

#include <gtest/gtest.h>

namespace velka::secrets {
namespace {

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kIv = "fedcba9876543210";

TEST(Secrets, MatchesOpenSslCfb128) {
  // `openssl enc -aes-256-cfb` with the same key and vector gives this Base64 text.
  auto sealed = encryptWith("hunter2 is a secret password!", kKey, kIv);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, "ti0VK6mCfJQbV8b7GvPSf1k57bEabvf/FflwUM8=");
  auto plain = decryptWith(*sealed, kKey, kIv);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "hunter2 is a secret password!");
}

TEST(Secrets, BuildKeyRoundTripsAndIsDeterministic) {
  for (std::string text : {std::string("p"), std::string("pässwörd with blanks"), std::string(100, 'x')}) {
    auto a = encrypt(text);
    auto b = encrypt(text);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, text);
    auto raw = base64Decode(*a);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), text.size());  // a stream mode: no padding of the cipher text
    EXPECT_EQ(decrypt(*a).value(), text);
  }
}

TEST(Secrets, EmptyTextStaysEmpty) {
  EXPECT_EQ(encrypt("").value(), "");
  EXPECT_EQ(decrypt("").value(), "");
}

TEST(Secrets, WrongKeyGivesOtherBytesNotAnError) {
  auto sealed = encryptWith("secret", kKey, kIv).value();
  auto other = decryptWith(sealed, "ffffffffffffffffffffffffffffffff", kIv);
  ASSERT_TRUE(other);
  EXPECT_NE(*other, "secret");
}

TEST(Secrets, WrongKeyLengthFails) { EXPECT_FALSE(encryptWith("x", "short", kIv)); }

TEST(Base64, EncodesWithPadding) {
  EXPECT_EQ(base64Encode(""), "");
  EXPECT_EQ(base64Encode("f"), "Zg==");
  EXPECT_EQ(base64Encode("fo"), "Zm8=");
  EXPECT_EQ(base64Encode("foo"), "Zm9v");
  EXPECT_EQ(base64Encode("\xff\xfe\xfd"), "//79");
}

TEST(Base64, DecodeErrorsNameTheOffendingByte) {
  struct Case {
    std::string in;
    std::string error;  // empty: decodes
    std::string out;
  };
  const Case cases[] = {
      {"Zm9v", "", "foo"},
      {"Zm8=", "", "fo"},
      {"Zg==", "", "f"},
      {"Zm9v\nZm9v\r\n", "", "foofoo"},
      {"not base64!", "illegal base64 data at input byte 3", ""},
      {"Zm9", "illegal base64 data at input byte 0", ""},
      {"Zm9vZ", "illegal base64 data at input byte 4", ""},
      {"Zg=", "illegal base64 data at input byte 3", ""},
      {"Z===", "illegal base64 data at input byte 1", ""},
      {"Zg==Zg==", "illegal base64 data at input byte 4", ""},
      {"Zg=x", "illegal base64 data at input byte 2", ""},
  };
  for (const auto& c : cases) {
    auto r = base64Decode(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().text();
      EXPECT_EQ(*r, c.out) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().text(), c.error) << c.in;
    }
  }
}

}  // namespace
}  // namespace velka::secrets
