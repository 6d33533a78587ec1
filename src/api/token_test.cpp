#include "api/token.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "api/api_test_support.h"
#include "api/jwks.h"

namespace velka::api {
namespace {

using namespace std::chrono;
using testsupport::MapStore;
using testsupport::Workspace;

Time now() { return time_point_cast<nanoseconds>(system_clock::now()); }

TEST(AuthConfig, HashIsPerUserAndWorkspaceNotPassword) {
  AuthConfig a;
  a.username = "a@example.com";
  a.password = "one";
  a.authURL = "https://acme/api/v1/authenticate";
  a.refreshURL = "https://acme/api/v1/refresh";
  AuthConfig b = a;
  b.password = "two";
  AuthConfig c = a;
  c.username = "c@example.com";
  AuthConfig d = a;
  d.authURL = "https://other/api/v1/authenticate";
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_NE(a.hash(), c.hash());
  EXPECT_NE(a.hash(), d.hash());
  // md5("a@example.com-https://acme/api/v1/authenticate-https://acme/api/v1/refresh")
  EXPECT_THAT(a.hash(), ::testing::MatchesRegex("jwt_[0-9a-f]{32}"));
}

TEST(Token, ExpiresTenSecondsEarly) {
  Token t{"x", "bearer", now() + seconds(9)};
  EXPECT_TRUE(t.expired());
  t.expiryTime = now() + seconds(11);
  EXPECT_FALSE(t.expired());
  EXPECT_TRUE(t.valid());
  t.expiryTime.reset();
  EXPECT_FALSE(t.expired());
  t.accessToken.clear();
  EXPECT_FALSE(t.valid());
}

TEST(Token, AuthorizationHeaderByType) {
  struct Case {
    std::string type, header;
  } cases[] = {{"bearer", "Bearer tok"}, {"BeArEr", "Bearer tok"}, {"", "Bearer tok"}, {"MAC", "MAC tok"}};
  for (auto& c : cases) {
    http::Request r;
    r.headers.emplace_back("authorization", "old");
    Token{"tok", c.type, std::nullopt}.setAuthHeader(r);
    EXPECT_EQ(http::headerValues(r.headers, "Authorization"), std::vector<std::string>{c.header}) << c.type;
  }
}

TEST(Token, CacheFormRoundTrips) {
  Token t{"abc", "bearer", parseTime("2050-10-10T13:00:00.25Z").value()};
  EXPECT_EQ(t.toJson(), R"({"accessToken":"abc","tokenType":"bearer","expiryTime":"2050-10-10T13:00:00.25Z"})");
  auto back = Token::fromJson(t.toJson());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->expiryTime, t.expiryTime);
  Token never{"abc", "bearer", std::nullopt};
  EXPECT_THAT(never.toJson(), ::testing::HasSubstr("\"0001-01-01T00:00:00Z\""));
  EXPECT_FALSE(Token::fromJson(never.toJson())->expiryTime.has_value());
  EXPECT_FALSE(Token::fromJson("not json"));
}

TEST(Time, ParsesOffsetsAndFractions) {
  EXPECT_EQ(formatTime(parseTime("2024-01-02T04:04:05+01:00").value()), "2024-01-02T03:04:05Z");
  EXPECT_EQ(formatTime(parseTime("2024-01-02T03:04:05.120Z").value()), "2024-01-02T03:04:05.12Z");
  for (auto bad : {"2024-01-02", "2024-13-02T03:04:05Z", "2024-01-02T03:04:05", "2024-01-02T03:04:05.Z",
                   // outside what a 64-bit count of nanoseconds holds
                   "1025-10-10T13:00:00.5+02:00", "1677-09-21T00:12:43Z", "2262-04-11T23:47:16Z", "9999-12-31T23:59:59Z"})
    EXPECT_FALSE(parseTime(bad)) << bad;
  // the first and the last whole seconds that fit
  EXPECT_EQ(formatTime(parseTime("1677-09-21T00:12:44.5Z").value()), "1677-09-21T00:12:44.5Z");
  EXPECT_EQ(formatTime(parseTime("2262-04-11T23:47:15.854775807Z").value()), "2262-04-11T23:47:15.854775807Z");
}

TEST(TokenSource, FetchesOnceThenUsesCacheAcrossSources) {
  Workspace ws;
  auto store = std::make_shared<MapStore>();
  JwtSource first(ws.auth(), store, ws.factory());
  auto t1 = first.token();
  ASSERT_TRUE(t1) << t1.error().text();
  EXPECT_TRUE(t1->valid());
  ASSERT_TRUE(first.token());
  EXPECT_EQ(ws.server->requestsTo("authenticate").size(), 1u);
  // A new source (a later run) finds the token in the cache.
  JwtSource second(ws.auth("wrong password is never needed"), store, ws.factory());
  auto t2 = second.token();
  ASSERT_TRUE(t2);
  EXPECT_EQ(t2->accessToken, t1->accessToken);
  EXPECT_EQ(ws.server->requestsTo("authenticate").size(), 1u);
  auto body = nlohmann::json::parse(ws.server->requestsTo("authenticate")[0].body);
  EXPECT_EQ(body["username"], "user@example.com");
  EXPECT_EQ(ws.server->requestsTo("authenticate")[0].header("Content-Type"), "application/json");
}

TEST(TokenSource, StoresTheTokenEncryptedAndReadsTheEarlierPlainForm) {
  Workspace ws;
  auto store = std::make_shared<MapStore>();
  JwtSource first(ws.auth(), store, ws.factory());
  auto t = first.token();
  ASSERT_TRUE(t) << t.error().text();
  auto stored = store->load(ws.auth().hash(), "token");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find(t->accessToken), std::string::npos) << "the bearer token lies in the cache in the clear";
  EXPECT_EQ(stored->find(t->accessToken.substr(t->accessToken.rfind('.') + 1)), std::string::npos);
  auto back = unsealedToken(*stored);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->accessToken, t->accessToken);
  EXPECT_EQ(back->expiryTime, t->expiryTime);

  // What earlier versions stored is still a token, so nobody logs in again after an update.
  auto plain = unsealedToken(t->toJson());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->accessToken, t->accessToken);
  EXPECT_FALSE(unsealedToken("\"not base64!\""));
  EXPECT_FALSE(unsealedToken("42"));
}

TEST(TokenSource, ExpiredCachedTokenIsReplaced) {
  Workspace ws;
  auto store = std::make_shared<MapStore>();
  Token old{"stale", "bearer", now() + seconds(5)};
  store->save(ws.auth().hash(), "token", old.toJson());
  JwtSource src(ws.auth(), store, ws.factory());
  auto t = src.token();
  ASSERT_TRUE(t);
  EXPECT_NE(t->accessToken, "stale");
  EXPECT_EQ(unsealedToken(store->load(ws.auth().hash(), "token").value())->accessToken, t->accessToken);
}

TEST(TokenSource, ConcurrentRequestsShareOneFetch) {
  Workspace ws;
  ws.server->setFault("authenticate", testing::Fault::Slow, -1, 300);
  JwtSource src(ws.auth(), nullptr, ws.factory());
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      if (src.token()) ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 6);
  EXPECT_EQ(ws.server->requestsTo("authenticate").size(), 1u);
}

TEST(TokenSource, RefusedLoginGivesStatusLineAndBody) {
  Workspace ws;
  JwtSource src(ws.auth("wrong"), std::make_shared<MapStore>(), ws.factory());
  auto t = src.token();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), R"(jwt: cannot fetch token: 401 Unauthorized, {"errors":"Invalid email or password"})");
}

TEST(TokenSource, TokenWithoutExpiryNeverExpires) {
  testing::WorkspaceServer::Options o;
  o.tokenLifetime = 0;
  Workspace ws(o);
  JwtSource src(ws.auth(), nullptr, ws.factory());
  auto t = src.token();
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->expiryTime.has_value());
}

TEST(JwtTransport, CallerRequestUntouchedAndTokenFailureIsRequestFailure) {
  Workspace ws;
  auto client = authClient(ws.auth(), nullptr, ws.factory()).value();
  http::Request req;
  req.url = ws.server->url() + "/api/v1/ping";
  auto res = client->send(req);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(http::headerValue(req.headers, "Authorization").empty());
  EXPECT_THAT(ws.server->requestsTo("ping").back().header("Authorization"), ::testing::StartsWith("Bearer ey"));

  auto refused = authClient(ws.auth("wrong"), nullptr, ws.factory()).value();
  auto bad = refused->send(req);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), "URLError");
  EXPECT_EQ(bad.error().str("Op"), "Get");
  EXPECT_THAT(bad.error().text(), ::testing::StartsWith("Get \"" + req.url + "\": jwt: cannot fetch token: 401"));
}

// ---- token verification against the issuer's key set ----

struct VerifyFixture : ::testing::Test {
  Workspace ws;
  VerifyDeps deps{std::make_shared<MapStore>(), net::defaultClient()};
};

TEST_F(VerifyFixture, GoodTokensOfEachRsaDigest) {
  for (auto alg : {"RS256", "RS384", "RS512"}) {
    testing::TokenSpec spec;
    spec.alg = alg;
    spec.subject = std::string("subject-") + alg;
    auto tok = ws.server->issueToken(spec).value();
    auto claims = verifyToken(deps, tok);
    ASSERT_TRUE(claims) << alg << ": " << claims.error().text();
    EXPECT_EQ(claims->subject, spec.subject);
    EXPECT_EQ(subject(deps, tok), spec.subject);
  }
  // The key was fetched once and then came from bucket "jwk".
  EXPECT_EQ(ws.server->requestsTo("jwks.json").size(), 0u);  // served on the issuer port, not recorded
  auto store = std::static_pointer_cast<MapStore>(deps.keyCache);
  EXPECT_EQ(store->saves, 1);
  EXPECT_TRUE(store->load("jwk", ws.server->keyId()));
}

TEST_F(VerifyFixture, BadTokensGiveNoSubject) {
  auto other = testing::KeyPair::generate().value();
  testing::TokenSpec expired;
  expired.expiresIn = -60;
  testing::TokenSpec none;
  none.alg = "none";
  testing::TokenSpec hs;
  hs.alg = "HS256";
  testing::TokenSpec unknownKid;
  unknownKid.kid = "no-such-key";
  testing::TokenSpec noCert;
  noCert.kid = "other-key";  // in the set, without x5c
  testing::TokenSpec noKid;
  noKid.withKid = false;
  testing::TokenSpec future;
  future.notBefore = 600;
  struct Case {
    std::string name;
    std::string token;
    std::string error;
  } cases[] = {
      {"expired", ws.server->issueToken(expired).value(), "token is expired"},
      {"alg none", ws.server->issueToken(none).value(), "jwt: unexpected signing method: none"},
      {"wrong key", testing::signToken(*other, [&] {
                      testing::TokenSpec s;
                      s.issuer = ws.server->issuer();
                      return s;
                    }()).value(),
       "crypto/rsa: verification error"},
      {"kid mismatch", ws.server->issueToken(unknownKid).value(), "jwt: unable to obtain JWKS for " + ws.server->issuer()},
      {"key without certificate", ws.server->issueToken(noCert).value(), "jwk: key other-key has no x5c certificate"},
      {"no kid", ws.server->issueToken(noKid).value(), "jwt: token header has no key id"},
      {"not yet valid", ws.server->issueToken(future).value(), "token is not valid yet"},
      {"garbage", "abc", "token contains an invalid number of segments"},
  };
  for (auto& c : cases) {
    auto claims = verifyToken(deps, c.token);
    ASSERT_FALSE(claims) << c.name;
    EXPECT_EQ(claims.error().text(), c.error) << c.name;
    EXPECT_EQ(subject(deps, c.token), "") << c.name;
  }
  // HS256 is refused before any key is looked up.
  auto claims = verifyToken(deps, ws.server->issueToken(hs).value_or("a.b.c"));
  EXPECT_FALSE(claims);
}

TEST(Jwk, CertificatePemWrapsAt64) {
  Jwk k;
  k.x5c = {"  " + std::string(130, 'A') + "\n"};
  auto pem = certificatePem(k).value();
  EXPECT_EQ(pem, "-----BEGIN CERTIFICATE-----\n" + std::string(64, 'A') + "\n" + std::string(64, 'A') + "\nAA\n" +
                     "-----END CERTIFICATE-----");
}

}  // namespace
}  // namespace velka::api
