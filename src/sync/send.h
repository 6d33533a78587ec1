#pragma once
// Sending a sync request whose body is already JSON text, and reading the answer list element
// by element. The typed services of api/services.h build a document tree of the whole request
// and answer; inventories of a hundred thousand records are sent and read without one.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace velka::api {
class Client;
}

namespace velka::sync {

/// POSTs `body` (one compact JSON value with markup escaped, as json::encode writes it) to
/// `path` below the API base and gives the answer's body as an input to read from its start.
/// A large answer is kept in an unlinked temporary file (api::Spool), not in memory. Errors are
/// those of Client::send (ErrorResponse for a non-2xx answer) and of the file.
Result<std::unique_ptr<io::Input>> postJson(const api::Client& client, std::string_view path, std::string body);

/// Hands each element of the answer list to `onElement`; an empty answer or null has none.
/// `typeName` names the list's type in type errors ("[]Server").
Status forEachAnswer(io::Input& answer, std::string_view typeName,
                     const std::function<Status(nlohmann::ordered_json&&)>& onElement);

/// The elements as an indented JSON list (two blanks per level, no prefix); "[]" when empty.
class IndentedList {
 public:
  void add(const nlohmann::ordered_json& element);
  std::string finish();

 private:
  std::string text_;
  std::size_t count_ = 0;
};

/// Hands memory freed by the reading tasks back to the system. Their allocator arenas keep
/// freed pages otherwise, which would count again on top of the request about to be built.
void releaseFreedMemory();

/// A copy of the value whose object members are in ascending order of name, at every level.
nlohmann::ordered_json sortedMembers(const nlohmann::ordered_json& value);

}  // namespace velka::sync
