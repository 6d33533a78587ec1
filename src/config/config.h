#pragma once
// The program's settings: the typed record `Config` (velka.*, vsphere.*) and the `Manager` that
// merges built-in defaults, config.yaml, the environment and command-line flags into it (in
// increasing precedence), gives key-based access for the `config` commands and writes the file
// back with the two passwords encrypted.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace velka::config {

/// A configuration value: a text or a flag.
using Value = std::variant<std::string, bool>;
/// Values by dotted key, sorted by key.
using Data = std::map<std::string, Value, std::less<>>;

/// The default text form of a value: texts as they are, flags as "true"/"false".
std::string textOf(const Value& value);

/// Kind of the error for a key that is none of the known configuration keys.
inline constexpr std::string_view kKeyNotExistError = "KeyNotExistError";
/// "config: key %s doesn't exist", with the field `key`.
Error keyNotExistError(std::string_view key);

/// The two keys whose values are stored encrypted.
inline constexpr std::string_view kVelkaPassword = "velka.password";
inline constexpr std::string_view kVspherePassword = "vsphere.password";
/// The shown form of a secret value.
inline constexpr std::string_view kMask = "******";

/// The nine configuration keys, sorted.
const std::vector<std::string>& knownKeys();
/// The environment variable of a key: "vsphere.api_path" -> "VSPHERE_API_PATH".
std::string envNameFor(std::string_view key);
/// The flag name of a key: "vsphere.api_path" -> "vsphere-api-path".
std::string flagNameFor(std::string_view key);

/// What the configuration needs of a command's flag set. The command framework's flag set is
/// adapted to it by the command side (see cmd/config/flags.h).
class FlagSet {
 public:
  virtual ~FlagSet() = default;
  /// Declares a text flag (`name` without dashes).
  virtual void addText(std::string_view name, std::string_view defaultValue, std::string_view help) = 0;
  /// Declares a boolean flag.
  virtual void addBool(std::string_view name, bool defaultValue, std::string_view help) = 0;
  /// Calls `fn` with the name and value text of every flag the user gave on the command line
  /// (flags left at their default are not visited).
  virtual void visitChanged(const std::function<void(std::string_view name, std::string_view value)>& fn) const = 0;
};

/// Declares the configuration flags (--velka-url ... --vsphere-insecure), each with its help.
void addFlags(FlagSet& flags);

/// A text transformation that may fail (the secret encryptor and decryptor).
using Transform = std::function<Result<std::string>(std::string_view)>;

/// What Manager::load is asked to do; made from the option functions below.
struct LoadOptions {
  bool env = false;
  std::string file;
  const FlagSet* flags = nullptr;
  std::string output;
  Data defaults;
  Transform encryptor;
  Transform decryptor;
  std::vector<std::string> secretKeys;
};
using Option = std::function<void(LoadOptions&)>;

Option fromDefaults(Data defaults);
Option fromFile(std::string path);
Option fromEnv();
/// Reads the flags the user gave; `flags` must outlive the load call.
Option fromFlags(const FlagSet& flags);
Option withDefaultOutput(std::string path);
Option withSaveEncryptor(Transform encryptor);
Option withLoadDecryptor(Transform decryptor);
Option withSecrets(std::vector<std::string> keys);

/// Key-based access to a Config record. Every operation first takes the record's current
/// field values, so direct changes of the record are seen.
class Manager {
 public:
  virtual ~Manager() = default;
  /// Success when `key` is one of the nine leaf keys; else KeyNotExistError (section names
  /// such as "vsphere" do not exist in this sense).
  virtual Status exists(std::string_view key) = 0;
  /// The value of a leaf key; KeyNotExistError otherwise.
  virtual Result<Value> get(std::string_view key) = 0;
  /// The leaf values under `key` (a leaf, a section, or "" for everything) by full dotted key;
  /// KeyNotExistError when there is nothing under `key`. Secrets are given in plain text.
  virtual Result<Data> getDataFor(std::string_view key) = 0;
  /// The nine keys, sorted.
  virtual std::vector<std::string> keys() = 0;
  /// Merges the sources named by `options` into the record. Errors: "failed to load from
  /// file: %w", "failed to decrypt key %s: %w", "failed to save configs into struct: %w", ...
  virtual Status load(const std::vector<Option>& options) = 0;
  /// Like getDataFor with secret values replaced by "******".
  virtual Result<Data> safeGetDataFor(std::string_view key) = 0;
  /// The save that follows a successful use of the configuration (a login, a session): writes
  /// to the path given by withDefaultOutput what the file held at the last load, with the
  /// values changed since then and the keys marked answered. Values that came only from the
  /// environment or from flags are not written (a password given that way stays out of the
  /// file). Before any load it writes everything, as saveAll does.
  virtual Status save() = 0;
  /// Writes the whole configuration as it is in memory, environment and flag values included,
  /// to the path given by withDefaultOutput (what `config set` asks for).
  virtual Status saveAll() = 0;
  /// Marks `key` as given by the user at a prompt: save() writes its value even when it equals
  /// what the environment or a flag gave.
  virtual void markAnswered(std::string_view key) = 0;
  /// Writes the configuration as YAML (secrets encrypted) to `path`, replacing the file
  /// atomically with mode 0600; a failure leaves any earlier file as it was.
  virtual Status saveTo(const std::string& path) = 0;
  /// Sets a leaf key from text and updates the record at once (a flag takes the usual written
  /// forms of true and false); does not write the file. Errors: KeyNotExistError,
  /// "failed to unmarshal config: %w" for a text that is not a flag.
  virtual Status set(std::string_view key, std::string_view value) = 0;
};

struct Velka {
  std::string url;
  std::string email;
  std::string password;
};

struct Vsphere {
  std::string username;
  std::string password;
  std::string server;
  std::string apiPath;
  bool tls = false;
  bool insecure = false;
};

/// The configuration record. Not copyable: its manager refers to it.
class Config {
 public:
  Config() = default;
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  /// The manager bound to this record (set by attachManager or by the caller).
  std::unique_ptr<Manager> manager;
  Velka velka;
  Vsphere vsphere;

  /// Binds a new manager to this record (replacing any earlier one).
  void attachManager();

  /// The program's standard load: defaults {vsphere.api_path: /sdk, vsphere.tls: true,
  /// vsphere.insecure: false}, the YAML file at `path`, the environment, the flags the user
  /// gave (`flags` may be null), secrets decrypted; `save()` later writes `path`.
  Status load(const std::string& path, const FlagSet* flags);

  Status exists(std::string_view key) { return manager->exists(key); }
  Result<Value> get(std::string_view key) { return manager->get(key); }
  Result<Data> getDataFor(std::string_view key) { return manager->getDataFor(key); }
  std::vector<std::string> keys() { return manager->keys(); }
  Result<Data> safeGetDataFor(std::string_view key) { return manager->safeGetDataFor(key); }
  Status save() { return manager->save(); }
  Status saveAll() { return manager->saveAll(); }
  void markAnswered(std::string_view key) { manager->markAnswered(key); }
  Status saveTo(const std::string& path) { return manager->saveTo(path); }
  Status set(std::string_view key, std::string_view value) { return manager->set(key, value); }
};

/// A new manager bound to `record`, with an empty store.
std::unique_ptr<Manager> newManagerFor(Config& record);

/// Makes sure the configuration file exists: missing folders are created, and a missing file
/// is created empty with mode 0600. Errors carry the failing path.
Status ensureFile(const std::string& path);

}  // namespace velka::config
