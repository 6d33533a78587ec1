#include "base/console/prompt.h"

#include <algorithm>
#include <cctype>

#include "base/console/terminal.h"
#include "base/format.h"

namespace velka::console {

namespace {

std::string trim(std::string_view s) {
  auto isBlank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

Error endOfInput(std::string_view label) {
  Error e(std::string(kEndOfInputError), "no answer for " + fmtx::quoted(label) + ": end of input");
  e.set("Property", std::string(label));
  return e;
}

class Prompt : public Prompter {
 public:
  Prompt(std::shared_ptr<io::Output> out, std::shared_ptr<io::Input> in) : out_(std::move(out)), in_(std::move(in)) {}

  bool boolOrFallback(std::string_view label, bool fallback) override {
    if (!isInteractive()) return fallback;
    for (;;) {
      say(std::string(label) + (fallback ? " [y] (Y/n): " : " [n] (y/N): "));
      auto line = in_->readLine();
      if (!line) return fallback;
      std::string answer = trim(*line);
      std::transform(answer.begin(), answer.end(), answer.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (answer.empty()) return fallback;
      if (answer == "y") return true;
      if (answer == "n") return false;
    }
  }

  Result<std::string> defaultOrHiddenString(std::string_view label, std::string_view def) override {
    if (!def.empty()) return std::string(def);
    return hiddenString(label);
  }
  Result<std::string> defaultOrString(std::string_view label, std::string_view def) override {
    if (!def.empty()) return std::string(def);
    return string(label);
  }
  Result<std::string> hiddenString(std::string_view label) override { return hiddenStringOrFallback(label, ""); }

  Result<std::string> hiddenStringOrFallback(std::string_view label, std::string_view fallback) override {
    if (!isInteractive()) return fail(notInteractiveError(label));
    for (;;) {
      std::optional<std::string> line;
      if (isTerminal(in_->fd())) {
        // Echo goes off before the question appears, so nothing typed after it is shown.
        auto mode = TerminalMode::noEcho(in_->fd());
        if (!mode) return fail(mode.error());
        say(std::string(label) + ": ");
        line = in_->readLine();
        mode->reset();
        say("\n");
      } else {
        say(std::string(label) + ": ");
        line = in_->readLine();
      }
      if (!line) return fail(endOfInput(label));
      if (!line->empty()) return *line;
      if (!fallback.empty()) return std::string(fallback);
    }
  }

  bool isInteractive() const override { return isReaderInteractive(in_.get()); }
  bool isPiped() const override { return !isInteractive(); }

  Status mustInteractive() const override {
    if (!isInteractive()) return fail(notInteractiveError());
    return {};
  }
  Status mustPiped() const override {
    if (isInteractive()) return fail(onlyPipedInputError());
    return {};
  }

  Result<std::string> string(std::string_view label) override { return stringOrFallback(label, ""); }

  Result<std::string> stringOrFallback(std::string_view label, std::string_view fallback) override {
    if (!isInteractive()) return fail(notInteractiveError(label));
    std::string question(label);
    if (!fallback.empty()) question += " [" + std::string(fallback) + "]";
    question += ": ";
    for (;;) {
      say(question);
      auto line = in_->readLine();
      if (!line) return fail(endOfInput(label));
      std::string answer = trim(*line);
      if (!answer.empty()) return answer;
      if (!fallback.empty()) return std::string(fallback);
    }
  }

  Result<std::string> stringWithValidate(std::string_view label, std::string_view fallback,
                                         Validator validator) override {
    auto answer = stringOrFallback(label, fallback);
    if (!answer) return answer;
    if (!validator) return answer;
    return validator(*answer);
  }

 private:
  void say(std::string_view text) {
    if (out_) out_->write(text);
  }

  std::shared_ptr<io::Output> out_;
  std::shared_ptr<io::Input> in_;
};

}  // namespace

Error notInteractiveError(std::string_view property) {
  std::string text = "Terminal is not interactive";
  if (!property.empty()) text += ": can't prompt for " + fmtx::quoted(property);
  Error e(std::string(kNotInteractiveError), std::move(text));
  e.set("Property", std::string(property));
  return e;
}

Error onlyPipedInputError() {
  return Error(std::string(kOnlyPipedInputError), "Input can be provided only non-interactively");
}

bool isReaderInteractive(const io::Input* input) {
  if (!input) return false;
  if (dynamic_cast<const ScriptedAnswers*>(input)) return true;
  return isTerminal(input->fd());
}

std::shared_ptr<Prompter> newPrompt(std::shared_ptr<io::Output> out, std::shared_ptr<io::Input> in) {
  return std::make_shared<Prompt>(std::move(out), std::move(in));
}

}  // namespace velka::console
