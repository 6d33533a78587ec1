#include "net/request_log.h"

#include <fmt/core.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <vector>
#include <cstring>
#include <string_view>

#include "base/log.h"

namespace velka::net {

namespace {

std::string shellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

const RE2& passwordPattern() {
  // A password in compact JSON. The value may hold escaped quotes (\"), which must not end the
  // match early and leave the rest of the password in clear.
  static const RE2 re(R"re("password":"(?:[^"\\]|\\.)*")re");
  return re;
}

const RE2& bearerPattern() {
  static const RE2 re(R"re(Authorization: Bearer (.*?)')re");
  return re;
}


bool isSecretHeader(const std::string& name) {
  for (const char* secret : {"Authorization", "Proxy-Authorization", "X-ApiKey", "Cookie"}) {
    if (strcasecmp(name.c_str(), secret) == 0) return true;
  }
  return false;
}

bool isSecretParameter(std::string_view name) {
  for (const char* secret : {"token", "access_token", "api_key", "apikey", "key", "password", "secret"}) {
    if (name.size() == std::strlen(secret) && strncasecmp(name.data(), secret, name.size()) == 0) return true;
  }
  return false;
}

// Redacts the values of credential parameters in the address's query.
void redactQuery(std::string& url) {
  std::size_t query = url.find('?');
  if (query == std::string::npos) return;
  std::size_t end = std::min(url.find('#', query), url.size());
  for (std::size_t at = query + 1; at < end;) {
    std::size_t amp = std::min(url.find('&', at), end);
    std::size_t eq = url.find('=', at);
    if (eq < amp && isSecretParameter(std::string_view(url).substr(at, eq - at))) {
      constexpr std::string_view kRedacted = "<REDACTED>";
      url.replace(eq + 1, amp - eq - 1, kRedacted);
      end = end - (amp - eq - 1) + kRedacted.size();
      amp = eq + 1 + kRedacted.size();
    }
    at = amp + 1;
  }
}

}  // namespace

void logRequest(const http::Request& request, const http::Headers& replacing) {
  auto& logger = log::global();
  if (!logger.enabled(log::Level::Debug)) return;
  http::Request shown = request;
  http::replaceHeaders(shown.headers, replacing);
  for (auto& [name, value] : shown.headers) {
    // Bearer tokens are redacted by the curl rendering itself; other credentials here.
    if (isSecretHeader(name) && !value.starts_with("Bearer ")) value = "<REDACTED>";
  }
  // A password in the address's user part.
  if (auto scheme = shown.url.find("://"); scheme != std::string::npos) {
    auto hostEnd = shown.url.find_first_of("/?#", scheme + 3);
    auto at = shown.url.rfind('@', hostEnd);
    if (at != std::string::npos && at > scheme) {
      auto colon = shown.url.find(':', scheme + 3);
      if (colon != std::string::npos && colon < at) shown.url.replace(colon + 1, at - colon - 1, "<REDACTED>");
    }
  }
  redactQuery(shown.url);
  logger.debug(requestAsSafeCurl(shown));
}

std::string requestAsCurl(const http::Request& request) {
  std::vector<std::string> parts = {"curl", "-X", shellQuote(request.method)};
  if (request.hasBody()) {
    std::string summary =
        fmt::format("{}: {} {}", http::headerValue(request.headers, "User-Agent"), request.method, request.url);
    if (!request.form.empty()) return summary;
    auto types = http::headerValues(request.headers, "Content-Type");
    if (!types.empty() && std::find(types.begin(), types.end(), "application/json") == types.end()) return summary;
    parts.push_back("-d");
    parts.push_back(shellQuote(*request.body));
  }
  // One -H per header name, its values joined by blanks, in the order the names first appear.
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) {
    bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      return std::equal(n.begin(), n.end(), name.begin(), name.end(),
                        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                    std::tolower(static_cast<unsigned char>(b)); });
    });
    if (!seen) names.push_back(name);
  }
  for (const auto& name : names) {
    std::string joined;
    for (const auto& v : http::headerValues(request.headers, name)) {
      if (!joined.empty()) joined.push_back(' ');
      joined += v;
    }
    parts.push_back("-H");
    parts.push_back(shellQuote(name + ": " + joined));
  }
  parts.push_back(shellQuote(request.url));
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out.push_back(' ');
    out += p;
  }
  return out;
}

std::string requestAsSafeCurl(const http::Request& request) { return httpSanitize(requestAsCurl(request)); }

std::string httpSanitize(std::string_view text) {
  std::string out(text);
  RE2::GlobalReplace(&out, passwordPattern(), R"("password":"<REDACTED>")");
  RE2::GlobalReplace(&out, bearerPattern(), "Authorization: Bearer <REDACTED>'");
  return out;
}

}  // namespace velka::net
