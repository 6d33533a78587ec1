#include "base/multi_error.h"

#include <string>

namespace velka {

Error multiError(const std::vector<Error>& errors) {
  std::string text = errors.size() == 1 ? "1 error occurred:" : std::to_string(errors.size()) + " errors occurred:";
  for (const auto& e : errors) text += "\n\t* " + e.text();
  text += "\n\n";
  return Error(std::move(text));
}

}  // namespace velka
