#include "base/http.h"

#include <strings.h>

namespace velka::http {

std::vector<std::string> headerValues(const Headers& headers, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), name.size()) == 0) out.push_back(v);
  }
  return out;
}

void replaceHeaders(Headers& headers, const Headers& with) {
  for (const auto& [name, value] : with) {
    std::erase_if(headers, [&](const auto& h) { return strcasecmp(h.first.c_str(), name.c_str()) == 0; });
  }
  headers.insert(headers.end(), with.begin(), with.end());
}

std::string headerValue(const Headers& headers, std::string_view name) {
  auto values = headerValues(headers, name);
  return values.empty() ? std::string() : values.front();
}

}  // namespace velka::http
