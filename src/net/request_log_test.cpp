#include "net/request_log.h"

#include <gtest/gtest.h>

#include <string>

#include "base/http.h"

namespace velka::net {
namespace {

http::Request jsonRequest(std::string body) {
  http::Request r;
  r.method = "POST";
  r.url = "https://ws.example.test/api/v1/authenticate";
  r.headers = {{"User-Agent", "velka/1.0"}, {"Content-Type", "application/json"}, {"Accept", "a"}, {"accept", "b"}};
  r.body = std::move(body);
  return r;
}

TEST(Curl, RendersRequestsWithQuotedPartsAndRedactsSecrets) {
  auto r = jsonRequest(R"({"email":"me@x.test","password":"s3cr'et"})");
  EXPECT_EQ(requestAsCurl(r),
            "curl -X 'POST' -d '{\"email\":\"me@x.test\",\"password\":\"s3cr'\\''et\"}' -H 'User-Agent: velka/1.0' "
            "-H 'Content-Type: application/json' -H 'Accept: a b' 'https://ws.example.test/api/v1/authenticate'");
  EXPECT_EQ(*r.body, R"({"email":"me@x.test","password":"s3cr'et"})") << "body consumed";
  std::string safe = requestAsSafeCurl(r);
  EXPECT_NE(safe.find(R"("password":"<REDACTED>")"), std::string::npos) << safe;
  EXPECT_EQ(safe.find("s3cr"), std::string::npos) << safe;

  http::Request get;
  get.url = "https://ws.example.test/api/v1/ping";
  get.headers = {{"Authorization", "Bearer eyJhbGciOi.payload.sig"}};
  EXPECT_EQ(requestAsSafeCurl(get),
            "curl -X 'GET' -H 'Authorization: Bearer <REDACTED>' 'https://ws.example.test/api/v1/ping'");
}

TEST(Curl, PasswordWithEscapedQuoteIsRedactedWhole) {
  std::string text = R"(-d '{"password":"ab\"cd\\","email":"x"}')";
  EXPECT_EQ(httpSanitize(text), R"(-d '{"password":"<REDACTED>","email":"x"}')");
}

TEST(Curl, MultipartAndNonJsonBodiesGiveTheSummary) {
  auto form = jsonRequest("");
  form.body.reset();
  form.headers = {{"User-Agent", "velka/1.0"}};
  form.form.push_back({"file", "data", "", "a.zip", ""});
  EXPECT_EQ(requestAsCurl(form), "velka/1.0: POST https://ws.example.test/api/v1/authenticate");
  auto text = jsonRequest("a=b");
  text.headers[1].second = "application/x-www-form-urlencoded";
  EXPECT_EQ(requestAsCurl(text), "velka/1.0: POST https://ws.example.test/api/v1/authenticate");
  auto untyped = jsonRequest("{}");
  untyped.headers.erase(untyped.headers.begin() + 1);
  EXPECT_NE(requestAsCurl(untyped).find("-d '{}'"), std::string::npos);
}

}  // namespace
}  // namespace velka::net
