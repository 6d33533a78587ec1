#include "sync/send.h"

#include <nlohmann/json.hpp>

#include <malloc.h>

#include <algorithm>

#include "api/client.h"
#include "api/spool.h"
#include "base/io.h"
#include "base/json.h"
#include "reader/byte_source.h"
#include "reader/json_reader.h"

namespace velka::sync {

Result<std::unique_ptr<io::Input>> postJson(const api::Client& client, std::string_view path, std::string body) {
  // The answer waits aside, in a temporary file once it is large: an answer as large as the
  // request must not be held in memory while the request still is.
  api::Spool answer;
  {
    auto req = client.newRequest("POST", path);
    if (!req) return fail(std::move(req.error()));
    body.push_back('\n');
    req->body = std::move(body);
    req->headers.insert(req->headers.begin(), {"Content-Type", "application/json"});
    auto res = client.send(*req, api::Target{.writer = &answer});
    if (!res && answer.full())
      return fail("the answer of " + std::string(path) + " is larger than " +
                  std::to_string(api::kMaxSpooledAnswer >> 30) + " GiB");
    if (!res) return fail(std::move(res.error()));
  }
  return answer.takeInput();
}

Status forEachAnswer(io::Input& answer, std::string_view typeName,
                     const std::function<Status(nlohmann::ordered_json&&)>& onElement) {
  reader::ByteSource src(answer, "answer");
  reader::JsonDocuments docs(src);
  auto more = docs.more();
  if (!more) return fail(std::move(more.error()));
  if (!*more) return {};
  return docs.nextElements("", typeName, onElement);
}

void releaseFreedMemory() { ::malloc_trim(0); }

void IndentedList::add(const nlohmann::ordered_json& element) {
  text_ += count_++ == 0 ? "[\n  " : ",\n  ";
  text_ += json::encodeIndent(element, "  ", "  ");
}

std::string IndentedList::finish() {
  if (count_ == 0) return "[]";
  text_ += "\n]";
  return std::move(text_);
}

nlohmann::ordered_json sortedMembers(const nlohmann::ordered_json& value) {
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& e : value) out.push_back(sortedMembers(e));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<const std::string*> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
  std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const std::string* k : keys) out[*k] = sortedMembers(value.at(*k));
  return out;
}

}  // namespace velka::sync
