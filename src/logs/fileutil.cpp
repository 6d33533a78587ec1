#include "logs/fileutil.h"

#include <cstring>
#include <string>

#include "message/kinds.h"

namespace velka::logs {

Error pathError(std::string_view op, std::string_view path, int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  Error e(std::string(message::kinds::kPath), std::string(op) + " " + std::string(path) + ": " + reason);
  e.set(std::string(message::fields::kOp), std::string(op));
  e.set(std::string(message::fields::kPath), std::string(path));
  e.withCause(Error(reason));
  return e;
}

}  // namespace velka::logs
