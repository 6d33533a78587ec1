#include "base/console/step.h"

#include "base/io.h"
#include "base/log.h"

namespace velka::console {

namespace {

std::string line(std::string_view text) {
  std::string s(text);
  s.push_back('\n');
  return s;
}

std::string marked(bool ok, std::string_view text) {
  std::string s(ok ? kSuccessMark : kFailureMark);
  s.append(text);
  return s;
}

/// The logging operations every step shares.
class LoggingStep : public Step {
 public:
  void logError(std::string_view text) override { log::global().error(text); }
  void logInfo(std::string_view text) override { log::global().info(text); }
  void logWarn(std::string_view text) override { log::global().warn(text); }
};

class TerminalStep : public LoggingStep {
 public:
  TerminalStep(std::string title, const Request& r)
      : title_(std::move(title)), writer_(r.writer), errWriter_(r.errWriter), prompt_(newPrompt(r.writer, r.reader)) {}

  void error(std::string_view text) override { put(errWriter_, line(text)); }
  Prompter& prompt() override { return *prompt_; }
  void start() override { put(writer_, line(title_)); }
  void status(std::string_view text) override { put(writer_, line(text)); }
  // Failure lines go to the normal output as well: they end the step, they are not errors.
  void stopWith(bool ok, std::string_view text) override { put(writer_, line(marked(ok, text))); }
  std::string title() const override { return title_; }

 private:
  static void put(const std::shared_ptr<io::Output>& out, const std::string& text) {
    if (out) out->write(text);
  }

  std::string title_;
  std::shared_ptr<io::Output> writer_;
  std::shared_ptr<io::Output> errWriter_;
  std::shared_ptr<Prompter> prompt_;
};

class LogStep : public LoggingStep {
 public:
  explicit LogStep(std::string title) : title_(std::move(title)), prompt_(newPrompt(nullptr, nullptr)) {}

  void error(std::string_view text) override { log::global().error(text); }
  Prompter& prompt() override { return *prompt_; }
  void start() override { log::global().info(title_); }
  void status(std::string_view text) override { log::global().info(text); }
  void stopWith(bool ok, std::string_view text) override { log::global().info(marked(ok, text)); }
  std::string title() const override { return title_; }

 private:
  std::string title_;
  std::shared_ptr<Prompter> prompt_;
};

class MutedStep : public Step {
 public:
  MutedStep() : prompt_(newPrompt(nullptr, nullptr)) {}
  void error(std::string_view) override {}
  void logError(std::string_view) override {}
  void logInfo(std::string_view) override {}
  void logWarn(std::string_view) override {}
  Prompter& prompt() override { return *prompt_; }
  void start() override {}
  void status(std::string_view) override {}
  void stopWith(bool, std::string_view) override {}
  std::string title() const override { return ""; }

 private:
  std::shared_ptr<Prompter> prompt_;
};

}  // namespace

std::shared_ptr<Step> newStepFor(std::string_view title, const Request& request) {
  if (request.useTerminal) return std::make_shared<TerminalStep>(std::string(title), request);
  if (request.useLogger) return std::make_shared<LogStep>(std::string(title));
  return std::make_shared<MutedStep>();
}

}  // namespace velka::console
