#pragma once
// The command framework. A command is a cmder (an object holding the command's options and
// implementing run, and for some kinds before/after or beforeChild/afterChild) plus a static
// Params description; newCommand joins them into a Command. The framework's own parser
// (ParserCommand) owns the tree, parses flags and arguments, runs the hooks in a fixed order and
// renders help, usage and the bash completion script.
//
// Hook order for the command the user chose (the first error ends the execution):
//   parse flags (help asked for, or a group command: print help, run nothing) -> Args validator
//   -> persistent before of the nearest ancestor that has one (the root's beforeChild)
//   -> before -> required flags -> run -> after -> persistent after (the root's afterChild).
// A crash (an exception) inside a hook becomes that hook's error (handlePanic).
//
// Registering a command: each command lives in its own folder under src/cmd mirroring the tree
// (src/cmd/analyze/logs/ for `analyze logs`) with a header declaring its builder, for example
//   namespace velka::cmd { cli::Command newVersionCmd(cli::Syncer& syncer); }
// in src/cmd/version/version.h. The parent calls the builder and lists the result in
// Params::children; the root (src/cmd/root.cpp) does so for its direct children.
// In src/cmd, include subsystem headers with angle brackets (<config/config.h>): a quoted
// include looks first beside the including file, where a command folder of the same name
// (src/cmd/config/config.h) would be found instead.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cli/args.h"
#include "cli/flags.h"
#include "cli/syncer.h"

namespace velka::cli {

class Command;
class BaseCmder;

/// A lifecycle hook of the parser: called with the executed command and its arguments.
using Hook = std::function<Status(ParserCommand& cmd, Args& args)>;

/// Result of dynamic completion: the candidate words.
using CompletionFunc = std::function<std::vector<std::string>(ParserCommand& cmd, const Args& args,
                                                              std::string_view toComplete)>;

/// Guide page, update-check and store-check switches of a command (stored in the parser as a text
/// map with the keys "guide", "skipUpdates" and "skipStoreCheck").
struct Annotations {
  /// Page of the online guides relative to the guides site ("discover.html"), or empty.
  std::string guide;
  /// The root does not check for updates after this command.
  bool skipUpdates = false;
  /// The command keeps no local state: the root does not open and check the cache store at
  /// start-up (a later use still opens it).
  bool skipStoreCheck = false;

  /// The parser's text map: "skipUpdates" always ("true"/"false"), "guide" when non-empty,
  /// "skipStoreCheck" when set.
  std::map<std::string, std::string> map() const;
  /// Reads "guide" (first word), "skipUpdates" and "skipStoreCheck" (1/0/t/f/true/false in any
  /// case); anything
  /// unreadable leaves the zero value.
  static Annotations from(const std::map<std::string, std::string>& map);
};

/// A command that can run.
class BaseCmder : public Syncer {
 public:
  virtual Status run(Command& cmd, const Args& args) = 0;
};

/// A command that also runs hooks before and after its run.
class LifecycleCmder : public BaseCmder {
 public:
  virtual Status before(Command& cmd, const Args& args) = 0;
  virtual Status after(Command& cmd, const Args& args) = 0;
};

/// The root: its hooks surround every command of the tree.
class RootCmder : public BaseCmder {
 public:
  virtual Status beforeChild(Command& cmd, const Args& args) = 0;
  virtual Status afterChild(Command& cmd, const Args& args) = 0;
};

/// A cmder of kind `Kind` (BaseCmder, LifecycleCmder) whose Syncer operations forward to the
/// Syncer it holds, usually the root options. Most commands derive from SyncerCmder<>.
template <class Kind = BaseCmder>
class SyncerCmder : public Kind {
 public:
  explicit SyncerCmder(Syncer& syncer) : syncer_(syncer) {}
  Result<api::Client*> getAPI() override { return syncer_.getAPI(); }
  Result<config::Config*> getConfig() override { return syncer_.getConfig(); }
  std::shared_ptr<console::Step> newStep(std::string_view title) override { return syncer_.newStep(title); }
  std::shared_ptr<console::Step> newStepFor(std::string_view title, const console::Request& request) override {
    return syncer_.newStepFor(title, request);
  }
  Streams streams() override { return syncer_.streams(); }

 protected:
  Syncer& syncer_;
};

/// Outcome of executing the tree: the command that was executed (the root when no sub-command
/// matched) and the error of the execution.
struct Execution {
  ParserCommand* command = nullptr;
  Status status;
};

/// The parser's command: name, texts, flags, children, hooks; parses and executes.
class ParserCommand {
 public:
  ParserCommand() = default;
  ParserCommand(const ParserCommand&) = delete;
  ParserCommand& operator=(const ParserCommand&) = delete;

  // ---- description ----
  /// First word of the use line.
  std::string name() const;
  const std::string& use() const { return use_; }
  const std::vector<std::string>& aliases() const { return aliases_; }
  const std::string& shortText() const { return short_; }
  const std::string& longText() const { return long_; }
  const std::string& example() const { return example_; }
  const std::vector<std::string>& validArgs() const { return validArgs_; }
  const CompletionFunc& validArgsFunction() const { return validArgsFunction_; }
  const std::map<std::string, std::string>& annotations() const { return annotations_; }
  /// Whether the name or an alias is `word`.
  bool hasNameOrAlias(std::string_view word) const;
  /// The names from the root down separated by blanks ("velka sync servers").
  std::string commandPath() const;
  /// "velka sync servers [flags]" (the parent's path and the use line, plus " [flags]").
  std::string useLine();
  /// Whether the command has a run hook (a group command has none).
  bool runnable() const { return static_cast<bool>(run_); }
  bool hidden() const { return hidden_; }
  /// Shown in help and completion: not hidden, not the help command, runnable or a group with
  /// such children.
  bool isAvailable() const;
  bool hasAvailableSubCommands() const;

  // ---- tree ----
  ParserCommand* parent() const { return parent_; }
  ParserCommand& root();
  /// Children sorted by name.
  std::vector<ParserCommand*> commands() const;
  /// Adds a child (shared ownership: the Command handle's node).
  void addCommand(std::shared_ptr<ParserCommand> child);
  /// The child with this name or alias, or nullptr.
  ParserCommand* findChild(std::string_view word) const;

  // ---- flags ----
  /// Flags declared on this command (before parsing) and, once merged, the persistent flags of
  /// the command and its ancestors: every flag the command accepts.
  FlagSet& flags();
  /// Flags declared to be inherited by sub-commands.
  FlagSet& persistentFlags() { return persistentFlags_; }
  /// Own flags: the local ones and this command's persistent ones.
  FlagSet localFlags();
  /// Persistent flags of the ancestors.
  FlagSet inheritedFlags();
  /// The flag by name among every flag the command accepts, or nullptr.
  Flag* flag(std::string_view name);
  /// Adds the "-h, --help" flag to flags() unless there is one.
  void addHelpFlag();
  /// Marks a flag of flags() or persistentFlags() required.
  Status markFlagRequired(std::string_view name);
  /// At most one of these flags may be given (checked with the required flags).
  void markFlagsMutuallyExclusive(std::vector<std::string> names);

  // ---- streams ----
  void setOut(std::shared_ptr<io::Output> out) { out_ = std::move(out); }
  void setErr(std::shared_ptr<io::Output> err) { err_ = std::move(err); }
  void setIn(std::shared_ptr<io::Input> in) { in_ = std::move(in); }
  /// The command's output stream, else its parent's, else standard output.
  std::shared_ptr<io::Output> outOrStdout() const;
  std::shared_ptr<io::Output> errOrStderr() const;
  std::shared_ptr<io::Input> inOrStdin() const;
  /// Writes to outOrStdout().
  void print(std::string_view text) const;

  // ---- help ----
  /// The full help: long (or short) description, an empty line, the usage.
  std::string helpText();
  /// The usage block ("Usage:", "Aliases:", "Examples:", "Available Commands:", "Flags:",
  /// "Global Flags:", the closing hint).
  std::string usageText();
  /// Writes helpText() to the output stream.
  Status help();

  // ---- execution ----
  /// Runs the validator (if any) on `args`; the "unknown command" check for the root.
  Status validateArgs(Args& args);
  /// Parses `args` (without the program name) from this command (the root) and executes the
  /// chosen command. Prints nothing on errors.
  Execution execute(Args args);

  // ---- completion ----
  /// The bash completion script for the tree below this command.
  std::string bashCompletion();

 private:
  friend class CommandBuilder;
  friend class Parser;

  std::string use_;
  std::vector<std::string> aliases_;
  std::string short_, long_, example_;
  std::vector<std::string> validArgs_;
  CompletionFunc validArgsFunction_;
  ArgsValidator args_;
  std::map<std::string, std::string> annotations_;
  bool hidden_ = false;
  Hook persistentBefore_, before_, run_, after_, persistentAfter_;

  FlagSet flags_;
  FlagSet persistentFlags_;
  bool helpRequested_ = false;
  std::vector<std::vector<std::string>> exclusiveGroups_;
  std::shared_ptr<ParserCommand> helpCommand_;

  void mergePersistentFlags();
  std::size_t maxNameLength() const;

  std::shared_ptr<io::Output> out_, err_;
  std::shared_ptr<io::Input> in_;

  ParserCommand* parent_ = nullptr;
  std::vector<std::shared_ptr<ParserCommand>> children_;

  // The cmder that owns the hooks (kept alive with the node); null for group commands.
  std::shared_ptr<BaseCmder> cmder_;
};

/// The program's handle on one command: its cmder and its parser command. Syncer operations
/// forward to the cmder (a group command has none: calling them crashes), the rest to the
/// parser command.
class Command {
 public:
  Command() = default;
  Command(std::shared_ptr<BaseCmder> cmder, std::shared_ptr<ParserCommand> parser)
      : cmder_(std::move(cmder)), parser_(std::move(parser)) {}

  /// The guide page and update-check switch of the parser command.
  Annotations annotations() const { return Annotations::from(parser_->annotations()); }

  BaseCmder* cmder() const { return cmder_.get(); }
  ParserCommand& parser() const { return *parser_; }
  ParserCommand* operator->() const { return parser_.get(); }
  const std::shared_ptr<ParserCommand>& node() const { return parser_; }
  explicit operator bool() const { return parser_ != nullptr; }

  // Syncer operations of the cmder.
  Streams streams() const { return cmder_->streams(); }
  Result<config::Config*> getConfig() const { return cmder_->getConfig(); }
  config::Config& config() const { return cmder_->config(); }
  Result<api::Client*> getAPI() const { return cmder_->getAPI(); }
  api::Client& api() const { return cmder_->api(); }
  std::shared_ptr<console::Step> newStep(std::string_view title) const { return cmder_->newStep(title); }
  std::shared_ptr<console::Step> newStepFor(std::string_view title, const console::Request& request) const {
    return cmder_->newStepFor(title, request);
  }
  std::shared_ptr<console::Step> step() const { return cmder_->step(); }
  Status run(const Args& args) {
    Command self = *this;
    return cmder_->run(self, args);
  }

  // Common parser operations.
  std::string name() const { return parser_->name(); }
  std::string commandPath() const { return parser_->commandPath(); }
  FlagSet& flags() const { return parser_->flags(); }
  FlagSet& persistentFlags() const { return parser_->persistentFlags(); }
  ParserCommand* parent() const { return parser_->parent(); }
  ParserCommand& root() const { return parser_->root(); }
  std::shared_ptr<io::Output> outOrStdout() const { return parser_->outOrStdout(); }
  std::shared_ptr<io::Output> errOrStderr() const { return parser_->errOrStderr(); }
  std::shared_ptr<io::Input> inOrStdin() const { return parser_->inOrStdin(); }
  Status help() const { return parser_->help(); }
  Execution execute(Args args) const { return parser_->execute(std::move(args)); }

 private:
  std::shared_ptr<BaseCmder> cmder_;
  std::shared_ptr<ParserCommand> parser_;
};

/// The static description of one command.
struct Params {
  // Hooks filled in by newCommand from the cmder, never by a command's author.
  Hook persistentBefore;
  Hook before;
  Hook run;
  Hook after;
  Hook persistentAfter;

  /// Arguments used when the user gives none (validated by `args` first).
  Args argsDefault;
  /// Declares the command's own flags.
  std::function<void(FlagSet&)> flags;
  /// Declares flags inherited by all sub-commands.
  std::function<void(FlagSet&)> persistentFlags;
  /// Sub-commands, in the order added.
  std::vector<Command> children;
  /// One-line usage; its first word is the command's name.
  std::string use;
  std::vector<std::string> aliases;
  /// One-line description.
  std::string shortText;
  /// Full description (a guide footer is appended when the command has a guide page).
  std::string longText;
  std::string example;
  /// Words offered by shell completion for positional arguments.
  std::vector<std::string> validArgs;
  /// Dynamic completion of positional arguments: the completion scripts ask the program for
  /// its words at each tab (see kCompleteRequest).
  CompletionFunc validArgsFunction;
  /// Positional-argument validator; unset: leaf commands take anything, the root refuses an
  /// unknown first word ("unknown command").
  ArgsValidator args;
  /// Carried in the record; not applied to the parser command.
  bool hidden = false;
  Annotations annotations;
  /// Version text for a parser-provided version flag (unused: the root declares --version).
  std::string version;
  /// The parser prints no error itself (it never does; kept for the record).
  bool silenceErrors = false;
  /// The parser prints no usage after an error (it never does; kept for the record).
  bool silenceUsage = false;
};

/// Builds the command of `cmder` (a BaseCmder, LifecycleCmder or RootCmder: the hooks it offers
/// are wired) from `params`.
Command newCommand(std::shared_ptr<BaseCmder> cmder, Params params);
/// Builds a group command: no cmder, no hooks, only children. Executing it prints its help.
Command newGroupCommand(Params params);

/// The hidden first words with which the shell scripts ask the program for the completions of
/// a command line: `velka __complete config get-value ""` writes the candidates for the last
/// word, one a line (with a tab and a description; none with __completeNoDesc), then a line
/// ":N" with the directive N for the shell (a sum of the kComp values). No hook runs.
inline constexpr std::string_view kCompleteRequest = "__complete";
inline constexpr std::string_view kCompleteNoDescRequest = "__completeNoDesc";
/// Whether `args` (without the program name) are such a request.
bool isCompletionRequest(const Args& args);
/// Completion directives: files may be offered (0); an error (1); no blank after the word (2);
/// no file names (4); the candidates are file extensions to filter on (8); folders only (16).
inline constexpr int kCompDefault = 0;
inline constexpr int kCompError = 1;
inline constexpr int kCompNoSpace = 2;
inline constexpr int kCompNoFileComp = 4;
inline constexpr int kCompFilterFileExt = 8;
inline constexpr int kCompFilterDirs = 16;

/// The guides site address: the build setting.
std::string guidesSite();

/// Turns whatever is in flight (call inside a catch block) into a hook error: an ErrorCrash
/// gives its error; anything else "something went wrong". Logs at debug level "Critical error
/// happened, could not execute" and hands the report message to the crash reporter.
Error handlePanic();

/// The crash reporter the hook wrapper calls with a crash's message; empty until crash
/// reporting is wired in at start-up. Its result is ignored.
using CrashReporter = std::function<void(std::string_view message)>;
void setCrashReporter(CrashReporter reporter);

}  // namespace velka::cli
