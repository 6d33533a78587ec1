#pragma once
// Flags of the command line: values, flag records and flag sets. A flag writes into a variable
// of the command's options record (bound by reference when declared), remembers whether the user
// gave it ("changed") and carries its default's text for help output.
//
// Value texts follow the usual command-line conventions: bools accept 1/0/t/f/true/false in
// any case; ints accept a 0x/0o/0b prefix; durations are written like 90s, 15m, 1h30m, 250ms;
// text lists split on commas, the first use replacing the default and later ones appending.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velka::cli {

/// The value behind a flag.
class Value {
 public:
  virtual ~Value() = default;
  /// Parses and stores `text`; an error text is shown as the reason of an invalid argument.
  virtual Status set(std::string_view text) = 0;
  /// The current value as text (the default's text is taken from it when the flag is declared).
  virtual std::string string() const = 0;
  /// The type name shown in help ("string", "int", "duration", "Dir", ...). "bool" flags take no
  /// argument.
  virtual std::string type() const = 0;
};

/// One flag.
struct Flag {
  std::string name;
  /// One-letter short form, empty when none.
  std::string shorthand;
  std::string usage;
  /// Text of the default value, shown in help unless it is a zero value.
  std::string defValue;
  std::shared_ptr<Value> value;
  /// Whether the user set it on the command line.
  bool changed = false;
  /// Hidden flags parse normally but are left out of help and completion.
  bool hidden = false;
  /// The value used when the flag is given without an argument ("true" for bools); empty when
  /// the flag needs an argument.
  std::string noOptDefVal;
  /// Marks used by the framework: "required", and the completion hints "filename" (extensions)
  /// and "dirname".
  std::map<std::string, std::vector<std::string>, std::less<>> annotations;
};

/// Annotation names on flags.
inline constexpr std::string_view kRequiredAnnotation = "cobra_annotation_bash_completion_one_required_flag";
inline constexpr std::string_view kFilenameAnnotation = "cobra_annotation_bash_completion_filename_extensions";
inline constexpr std::string_view kDirnameAnnotation = "cobra_annotation_bash_completion_subdirs_in_dir";

/// An ordered set of flags. Flags are shared (a persistent flag of a parent appears in the full
/// set of every descendant as the same record, so "changed" is seen everywhere).
class FlagSet {
 public:
  /// Declares a bool flag bound to `target`, which is set to `def` now.
  Flag& boolVar(bool& target, std::string name, std::string_view shorthand, bool def, std::string usage);
  /// Declares a text flag bound to `target`.
  Flag& textVar(std::string& target, std::string name, std::string_view shorthand, std::string def,
                std::string usage);
  /// Declares an int flag bound to `target`.
  Flag& intVar(int& target, std::string name, std::string_view shorthand, int def, std::string usage);
  /// Declares an unsigned 64-bit flag bound to `target`.
  Flag& uint64Var(std::uint64_t& target, std::string name, std::string_view shorthand, std::uint64_t def,
                  std::string usage);
  /// Declares a duration flag ("90s", "15m", "1h30m") bound to `target`.
  Flag& durationVar(std::chrono::nanoseconds& target, std::string name, std::string_view shorthand,
                    std::chrono::nanoseconds def, std::string usage);
  /// Declares a text-list flag (comma-separated; first use replaces the default) bound to `target`.
  Flag& textListVar(std::vector<std::string>& target, std::string name, std::string_view shorthand,
                    std::vector<std::string> def, std::string usage);
  /// Declares a flag with a custom value (Dir, FileSlice, an enum, ...); the default's text is
  /// the value's current string().
  Flag& var(std::shared_ptr<Value> value, std::string name, std::string_view shorthand, std::string usage);

  /// Adds an existing flag record (shared with another set); a flag of the same name that is
  /// already there wins.
  void addFlag(std::shared_ptr<Flag> flag);

  /// The flag named `name`, or nullptr.
  Flag* lookup(std::string_view name) const;
  /// The flag with the one-letter short form `c`, or nullptr.
  Flag* lookupShorthand(char c) const;
  /// Whether the flag exists and was set by the user.
  bool changed(std::string_view name) const;
  /// Sets the flag's value from text as the command line would and marks it changed. Fails for
  /// an unknown flag ("no such flag -%s") or with the value's error.
  Status set(std::string_view name, std::string_view text);

  /// Marks a flag hidden; fails when there is no such flag.
  Status markHidden(std::string_view name);
  /// Marks a flag required: the command then fails with `required flag(s) "name" not set` when
  /// it is missing (checked after the before-hooks).
  Status markRequired(std::string_view name);
  /// Completion offers only files with these extensions (any file when none) for the flag.
  Status markFilename(std::string_view name, std::vector<std::string> extensions = {});
  /// Completion offers only directories for the flag.
  Status markDirname(std::string_view name);

  /// All flags in declaration order.
  const std::vector<std::shared_ptr<Flag>>& all() const { return flags_; }
  /// All flags sorted by name.
  std::vector<std::shared_ptr<Flag>> sorted() const;
  bool empty() const { return flags_.empty(); }
  /// Whether any flag is not hidden.
  bool hasAvailable() const;
  /// The help lines of the non-hidden flags, sorted by name, one per line:
  /// "  -v, --version   Print version" with types and non-zero defaults.
  std::string usages() const;

 private:
  Flag& add(std::shared_ptr<Value> value, std::string name, std::string_view shorthand, std::string usage);

  std::vector<std::shared_ptr<Flag>> flags_;
};

/// Parses a bool as the command line writes it (1, 0, t, f, true, false in any case).
Result<bool> parseBool(std::string_view text);
/// Parses a duration such as "90s", "1h30m", "1.5h", "250ms", "-3m"; units ns, us, µs, ms, s, m, h.
Result<std::chrono::nanoseconds> parseDuration(std::string_view text);
/// The text form of a duration: "1h30m0s", "15m0s", "1.5s", "250ms", "0s".
std::string formatDuration(std::chrono::nanoseconds d);

// ---- Path values ----

/// A flag value holding an absolute directory path. Type "Dir".
class Dir : public Value {
 public:
  Dir() = default;
  explicit Dir(std::string path) : path_(std::move(path)) {}
  /// Makes `text` absolute and checks it: "cannot find or access path %s" when it cannot be
  /// looked up, "must be a directory" when it is not one.
  Status set(std::string_view text) override;
  std::string string() const override { return path_; }
  std::string type() const override { return "Dir"; }
  /// set() of the current value (so a default is checked and made absolute too).
  Status validate();

 private:
  std::string path_;
};

/// A flag value holding an absolute file path ("must be a file" for a directory).
class File : public Value {
 public:
  File() = default;
  explicit File(std::string path) : path_(std::move(path)) {}
  Status set(std::string_view text) override;
  std::string string() const override { return path_; }
  std::string type() const override { return "File"; }

 private:
  std::string path_;
};

/// A flag value holding a list of absolute file paths, bound to the caller's list. The first
/// set() replaces the defaults, later ones append. Type "FileSlice".
class FileSlice : public Value {
 public:
  explicit FileSlice(std::vector<std::string>& target) : list_(target) {}
  Status set(std::string_view text) override;
  /// "[a, b]".
  std::string string() const override;
  std::string type() const override { return "FileSlice"; }
  /// Checks `path` as File does and appends it.
  Status append(std::string_view path);
  /// Checks each path; on the first failure the list stays unchanged and the error is given.
  Status replace(const std::vector<std::string>& paths);
  std::vector<std::string> getSlice() const { return list_; }
  std::size_t length() const { return list_.size(); }
  /// replace() with the current list (checks the defaults and makes them absolute).
  Status validate();
  bool changed() const { return changed_; }

 private:
  std::vector<std::string>& list_;
  bool changed_ = false;
};

/// A flag value choosing one of a fixed set of words (an enum). `set` fails with
/// `must be one of "a", "b"` for other words.
class EnumValue : public Value {
 public:
  EnumValue(std::string& target, std::vector<std::string> allowed, std::string typeName)
      : target_(target), allowed_(std::move(allowed)), type_(std::move(typeName)) {}
  Status set(std::string_view text) override;
  std::string string() const override { return target_; }
  std::string type() const override { return type_; }
  const std::vector<std::string>& allowed() const { return allowed_; }

 private:
  std::string& target_;
  std::vector<std::string> allowed_;
  std::string type_;
};

}  // namespace velka::cli
