#include "cli/command.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <mutex>

#include "base/io.h"
#include "base/log.h"
#include "cli/text.h"
#include "velka/build_settings.h"

namespace velka::cli {

// ---- crashes ----

void raiseCrash(Error error) { throw ErrorCrash{std::move(error)}; }

namespace {

std::mutex& reporterMutex() {
  static std::mutex mu;
  return mu;
}
CrashReporter& reporter() {
  static CrashReporter r;
  return r;
}

void report(std::string_view message) {
  CrashReporter r;
  {
    std::lock_guard lock(reporterMutex());
    r = reporter();
  }
  if (r) r(message);
}

}  // namespace

void setCrashReporter(CrashReporter r) {
  std::lock_guard lock(reporterMutex());
  reporter() = std::move(r);
}

Error handlePanic() {
  constexpr std::string_view kMessage = "Critical error happened, could not execute";
  Error err;
  std::string reportMessage;
  try {
    throw;
  } catch (const ErrorCrash& c) {
    err = c.error;
    log::global().withErr(err).debug(kMessage);
    reportMessage = err.text();
  } catch (const log::Crash& c) {
    err = Error("something went wrong");
    log::global().with("reason", c.message).debug(kMessage);
    reportMessage = c.message;
  } catch (const std::exception& e) {
    // A library or runtime fault carries an error text of its own.
    err = Error(e.what());
    log::global().withErr(err).debug(kMessage);
    reportMessage = err.text();
  } catch (...) {
    err = Error("something went wrong");
    log::global().with("reason", "unknown").debug(kMessage);
  }
  report(reportMessage);
  return err;
}

std::string guidesSite() { return build::kGuidesUrl; }

// ---- annotations ----

std::map<std::string, std::string> Annotations::map() const {
  std::map<std::string, std::string> m;
  if (!guide.empty()) m["guide"] = guide;
  m["skipUpdates"] = skipUpdates ? "true" : "false";
  if (skipStoreCheck) m["skipStoreCheck"] = "true";
  return m;
}

Annotations Annotations::from(const std::map<std::string, std::string>& m) {
  auto firstWord = [](std::string_view s) {
    std::size_t b = 0;
    while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    std::size_t e = b;
    while (e < s.size() && !std::isspace(static_cast<unsigned char>(s[e]))) ++e;
    return std::string(s.substr(b, e - b));
  };
  Annotations a;
  if (auto it = m.find("guide"); it != m.end()) a.guide = firstWord(it->second);
  auto flag = [&](const char* key) {
    auto it = m.find(key);
    if (it == m.end()) return false;
    std::string w = firstWord(it->second);
    for (auto& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return w == "true" || w == "t" || w == "1";
  };
  a.skipUpdates = flag("skipUpdates");
  a.skipStoreCheck = flag("skipStoreCheck");
  return a;
}

// ---- building ----

class CommandBuilder {
 public:
  static Command build(std::shared_ptr<BaseCmder> cmder, Params params) {
    const std::string& guide = params.annotations.guide;
    if (!params.longText.empty() && !guide.empty()) {
      params.longText += "\n\n\nFor additional information, please check the guide at:\n" + guidesSite() + "/" + guide;
    }
    auto node = std::make_shared<ParserCommand>();
    node->use_ = params.use;
    node->aliases_ = params.aliases;
    node->short_ = trimNewlines(params.shortText);
    node->long_ = trimNewlines(params.longText);
    node->example_ = trimNewlines(params.example);
    node->validArgs_ = params.validArgs;
    node->validArgsFunction_ = params.validArgsFunction;
    node->args_ = params.args;
    node->annotations_ = params.annotations.map();
    node->persistentBefore_ = params.persistentBefore;
    node->before_ = params.before;
    node->run_ = params.run;
    node->after_ = params.after;
    node->persistentAfter_ = params.persistentAfter;
    node->cmder_ = cmder;
    Command command(cmder, node);
    if (params.flags) params.flags(node->flags_);
    if (params.persistentFlags) params.persistentFlags(node->persistentFlags_);
    for (auto& child : params.children) {
      if (child) node->addCommand(child.node());
    }
    return command;
  }
};

namespace {

using Operation = std::function<Status(Command&, const Args&)>;

// The hook wrapper: default arguments, the crash handler, and a Command of the owner's cmder
// with the command actually executed.
Hook wrap(const std::shared_ptr<BaseCmder>& cmder, const Params& params, Operation op) {
  std::weak_ptr<BaseCmder> owner = cmder;
  Args defaults = params.argsDefault;
  ArgsValidator validator = params.args;
  return [owner, defaults, validator, op](ParserCommand& executed, Args& args) -> Status {
    try {
      if (args.empty() && !defaults.empty()) {
        args = defaults;
        if (validator) {
          if (auto st = validator(executed, args); !st) return st;
        }
      }
      auto self = owner.lock();
      if (!self) return fail(std::string("command is gone"));
      // The handle shares ownership of the executed node through its root.
      std::shared_ptr<ParserCommand> node(std::shared_ptr<ParserCommand>{}, &executed);
      Command command(self, node);
      return op(command, args);
    } catch (...) {
      return fail(handlePanic());
    }
  };
}

}  // namespace

Command newCommand(std::shared_ptr<BaseCmder> cmder, Params params) {
  BaseCmder* raw = cmder.get();
  params.run = wrap(cmder, params, [raw](Command& c, const Args& a) { return raw->run(c, a); });
  if (auto* root = dynamic_cast<RootCmder*>(raw)) {
    params.persistentBefore = wrap(cmder, params, [root](Command& c, const Args& a) { return root->beforeChild(c, a); });
    params.persistentAfter = wrap(cmder, params, [root](Command& c, const Args& a) { return root->afterChild(c, a); });
  }
  if (auto* lc = dynamic_cast<LifecycleCmder*>(raw)) {
    params.before = wrap(cmder, params, [lc](Command& c, const Args& a) { return lc->before(c, a); });
    params.after = wrap(cmder, params, [lc](Command& c, const Args& a) { return lc->after(c, a); });
  }
  return CommandBuilder::build(std::move(cmder), std::move(params));
}

Command newGroupCommand(Params params) {
  params.persistentBefore = nullptr;
  params.before = nullptr;
  params.run = nullptr;
  params.after = nullptr;
  params.persistentAfter = nullptr;
  return CommandBuilder::build(nullptr, std::move(params));
}

// ---- description and tree ----

std::string ParserCommand::name() const {
  auto end = use_.find(' ');
  return use_.substr(0, end);
}

bool ParserCommand::hasNameOrAlias(std::string_view word) const {
  if (name() == word) return true;
  return std::find(aliases_.begin(), aliases_.end(), word) != aliases_.end();
}

std::string ParserCommand::commandPath() const {
  if (parent_ != nullptr) return parent_->commandPath() + " " + name();
  return name();
}

std::string ParserCommand::useLine() {
  std::string line = parent_ != nullptr ? parent_->commandPath() + " " + use_ : use_;
  if (flags().hasAvailable() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

ParserCommand& ParserCommand::root() {
  ParserCommand* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

std::vector<ParserCommand*> ParserCommand::commands() const {
  std::vector<ParserCommand*> out;
  for (const auto& c : children_) out.push_back(c.get());
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
  return out;
}

void ParserCommand::addCommand(std::shared_ptr<ParserCommand> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
}

ParserCommand* ParserCommand::findChild(std::string_view word) const {
  for (const auto& c : children_) {
    if (c->hasNameOrAlias(word)) return c.get();
  }
  return nullptr;
}

bool ParserCommand::isAvailable() const {
  if (hidden_) return false;
  if (parent_ != nullptr && parent_->helpCommand_.get() == this) return false;
  if (runnable()) return true;
  return hasAvailableSubCommands();
}

bool ParserCommand::hasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(), [](const auto& c) { return c->isAvailable(); });
}

// ---- flags ----

void ParserCommand::mergePersistentFlags() {
  for (ParserCommand* c = this; c != nullptr; c = c->parent_) {
    for (const auto& f : c->persistentFlags_.all()) flags_.addFlag(f);
  }
}

FlagSet& ParserCommand::flags() {
  mergePersistentFlags();
  return flags_;
}

FlagSet ParserCommand::inheritedFlags() {
  FlagSet out;
  for (ParserCommand* c = parent_; c != nullptr; c = c->parent_) {
    for (const auto& f : c->persistentFlags_.all()) {
      // A flag of the command itself shadows an inherited one of the same name.
      if (flags_.lookup(f->name) == f.get() || flags_.lookup(f->name) == nullptr) out.addFlag(f);
    }
  }
  return out;
}

FlagSet ParserCommand::localFlags() {
  mergePersistentFlags();
  FlagSet inherited = inheritedFlags();
  FlagSet out;
  for (const auto& f : flags_.all()) {
    if (inherited.lookup(f->name) != f.get()) out.addFlag(f);
  }
  for (const auto& f : persistentFlags_.all()) out.addFlag(f);
  return out;
}

Flag* ParserCommand::flag(std::string_view name) { return flags().lookup(name); }

Status ParserCommand::markFlagRequired(std::string_view name) {
  if (persistentFlags_.lookup(name) != nullptr) return persistentFlags_.markRequired(name);
  return flags().markRequired(name);
}

void ParserCommand::markFlagsMutuallyExclusive(std::vector<std::string> names) {
  exclusiveGroups_.push_back(std::move(names));
}

void ParserCommand::addHelpFlag() {
  mergePersistentFlags();
  if (flags_.lookup("help") != nullptr) return;
  std::string_view shorthand = flags_.lookupShorthand('h') == nullptr ? "h" : "";
  flags_.boolVar(helpRequested_, "help", shorthand, false, "help for " + name());
}

// ---- streams ----

std::shared_ptr<io::Output> ParserCommand::outOrStdout() const {
  for (const ParserCommand* c = this; c != nullptr; c = c->parent_) {
    if (c->out_) return c->out_;
  }
  return io::stdoutStream();
}

std::shared_ptr<io::Output> ParserCommand::errOrStderr() const {
  for (const ParserCommand* c = this; c != nullptr; c = c->parent_) {
    if (c->err_) return c->err_;
  }
  return io::stderrStream();
}

std::shared_ptr<io::Input> ParserCommand::inOrStdin() const {
  for (const ParserCommand* c = this; c != nullptr; c = c->parent_) {
    if (c->in_) return c->in_;
  }
  return io::stdinStream();
}

void ParserCommand::print(std::string_view text) const { outOrStdout()->write(text); }

// ---- help ----

std::string ParserCommand::usageText() {
  addHelpFlag();
  std::string out = "Usage:";
  bool subs = hasAvailableSubCommands();
  if (runnable()) out += "\n  " + useLine();
  if (subs) out += "\n  " + commandPath() + " [command]";
  if (!aliases_.empty()) {
    out += "\n\nAliases:\n  " + name();
    for (const auto& a : aliases_) out += ", " + a;
  }
  if (!example_.empty()) out += "\n\nExamples:\n" + example_;
  if (subs) {
    out += "\n\nAvailable Commands:";
    std::size_t pad = std::max<std::size_t>(11, maxNameLength());
    for (ParserCommand* c : commands()) {
      if (!(c->isAvailable() || c->name() == "help")) continue;
      std::string n = c->name();
      out += "\n  " + n + std::string(pad > n.size() ? pad - n.size() : 0, ' ') + " " + c->short_;
    }
  }
  FlagSet local = localFlags();
  if (local.hasAvailable()) out += "\n\nFlags:\n" + trimRight(local.usages());
  FlagSet inherited = inheritedFlags();
  if (inherited.hasAvailable()) out += "\n\nGlobal Flags:\n" + trimRight(inherited.usages());
  if (subs) out += "\n\nUse \"" + commandPath() + " [command] --help\" for more information about a command.";
  out += "\n";
  return out;
}

std::string ParserCommand::helpText() {
  std::string out;
  const std::string& text = long_.empty() ? short_ : long_;
  if (!text.empty()) out += trimRight(text) + "\n\n";
  if (runnable() || !children_.empty()) out += usageText();
  return out;
}

Status ParserCommand::help() {
  if (!outOrStdout()->write(helpText())) return fail(std::string("could not write help"));
  return {};
}

std::size_t ParserCommand::maxNameLength() const {
  std::size_t n = 0;
  for (const auto& c : children_) n = std::max(n, c->name().size());
  return n;
}

}  // namespace velka::cli
