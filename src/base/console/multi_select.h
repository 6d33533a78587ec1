#pragma once
// The multi-select question: a list of options, the cursor moved with the up/down arrows (or
// k/j), space toggling the option under the cursor, right/left choosing all/none and enter
// confirming. On a terminal the keys are read in raw mode, restored on every way out.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velka::io {
class Output;
class Input;
}  // namespace velka::io

namespace velka::console {

/// Kind of the error when the user cancels the question (Ctrl+C read as a key).
inline constexpr std::string_view kPromptCancelledError = "PromptCancelledError";

/// Asks which of `options` to take and gives the chosen indexes in ascending order. `selected`
/// are the indexes chosen at the start. When the input is not interactive nothing is asked and
/// every option is chosen. Fails with EndOfInputError when the input ends before enter.
Result<std::vector<std::size_t>> multiSelect(std::string_view label, const std::vector<std::string>& options,
                                             io::Input& in, io::Output& out,
                                             const std::vector<std::size_t>& selected = {});

}  // namespace velka::console
