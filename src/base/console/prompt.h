#pragma once
// Questions to the user: text, hidden text (passwords, read from the terminal without echo) and
// yes/no. A prompt asks only when its input is interactive: a terminal, or a ScriptedAnswers
// input that feeds answers programmatically. Otherwise text questions fail at once with
// NotInteractiveError and yes/no questions take their fallback. When the input ends before
// an answer, a question fails with EndOfInputError instead of asking again.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace velka::console {

/// Kind of the error of a question that cannot be asked; field "Property" holds the label.
inline constexpr std::string_view kNotInteractiveError = "NotInteractiveError";
/// Kind of MustPiped's error.
inline constexpr std::string_view kOnlyPipedInputError = "OnlyPipedInputError";
/// Kind of the error of a question whose input ended before an answer came.
inline constexpr std::string_view kEndOfInputError = "EndOfInputError";

/// "Terminal is not interactive" or "Terminal is not interactive: can't prompt for \"label\"".
Error notInteractiveError(std::string_view property = "");
/// "Input can be provided only non-interactively".
Error onlyPipedInputError();

/// An input of prepared answers that counts as interactive (tests, programmatic answers).
class ScriptedAnswers : public io::StringInput {
 public:
  using io::StringInput::StringInput;
};

/// Whether questions may be asked on the input: a terminal or ScriptedAnswers. Null, pipes and
/// regular files are not interactive.
bool isReaderInteractive(const io::Input* input);
inline bool isReaderInteractive(const io::Input& input) { return isReaderInteractive(&input); }

class Prompter {
 public:
  using Validator = std::function<Result<std::string>(const std::string&)>;

  virtual ~Prompter() = default;
  /// Yes/no; not interactive or input ended: the fallback. "y"/"n" in any case; empty answer:
  /// the fallback; anything else asks again.
  virtual bool boolOrFallback(std::string_view label, bool fallback) = 0;
  /// The default without asking when it is non-empty, else hiddenString(label).
  virtual Result<std::string> defaultOrHiddenString(std::string_view label, std::string_view def) = 0;
  /// The default without asking when it is non-empty, else string(label).
  virtual Result<std::string> defaultOrString(std::string_view label, std::string_view def) = 0;
  virtual Result<std::string> hiddenString(std::string_view label) = 0;
  /// Asks "label: " without echo (the fallback is not shown); an empty answer gives the
  /// fallback, or asks again when there is none.
  virtual Result<std::string> hiddenStringOrFallback(std::string_view label, std::string_view fallback) = 0;
  virtual bool isInteractive() const = 0;
  virtual bool isPiped() const = 0;
  /// NotInteractiveError without property when the input is not interactive.
  virtual Status mustInteractive() const = 0;
  /// OnlyPipedInputError when the input is interactive.
  virtual Status mustPiped() const = 0;
  virtual Result<std::string> string(std::string_view label) = 0;
  /// Asks "label [fallback]: " (or "label: "); the answer trimmed; empty gives the fallback,
  /// or asks again when there is none.
  virtual Result<std::string> stringOrFallback(std::string_view label, std::string_view fallback) = 0;
  /// Asks as stringOrFallback and gives what the validator makes of the answer (no second ask).
  virtual Result<std::string> stringWithValidate(std::string_view label, std::string_view fallback,
                                                 Validator validator) = 0;
};

/// A prompt writing questions to `out` and reading answers from `in`; either may be null (a
/// prompt without streams is never interactive).
std::shared_ptr<Prompter> newPrompt(std::shared_ptr<io::Output> out, std::shared_ptr<io::Input> in);

}  // namespace velka::console
