#include "config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/format.h"
#include "base/utf8.h"
#include "base/fs.h"
#include "config/file_write.h"
#include "config/secrets.h"

namespace velka::config {
namespace {

namespace fs = std::filesystem;

// A value in the merge store. A list read from the file cannot become any field of the record;
// it is kept as such so that decoding into the record reports it (unless a later source
// replaces it).
struct ListValue {};
using Stored = std::variant<std::string, bool, ListValue>;
using Store = std::map<std::string, Stored, std::less<>>;

const std::vector<std::string> kKeys = {
    "velka.email",      "velka.password", "velka.url",   "vsphere.api_path", "vsphere.insecure",
    "vsphere.password", "vsphere.server", "vsphere.tls", "vsphere.username",
};

bool isKnown(std::string_view key) { return std::binary_search(kKeys.begin(), kKeys.end(), key); }

// Puts a value at a dotted path the way a tree of maps would: a value replaces everything
// below the path, and a scalar on the way to the path is replaced by a section.
void put(Store& store, const std::string& key, Stored value) {
  std::string prefix = key + ".";
  for (auto it = store.lower_bound(prefix); it != store.end() && it->first.starts_with(prefix);) it = store.erase(it);
  for (std::size_t dot = key.find('.'); dot != std::string::npos; dot = key.find('.', dot + 1))
    store.erase(key.substr(0, dot));
  store.insert_or_assign(key, std::move(value));
}

void erasePath(Store& store, const std::string& key) {
  std::string prefix = key + ".";
  for (auto it = store.lower_bound(prefix); it != store.end() && it->first.starts_with(prefix);) it = store.erase(it);
  store.erase(key);
}

std::string storedText(const Stored& v) {
  if (auto s = std::get_if<std::string>(&v)) return *s;
  return {};
}

Result<bool> parseBool(std::string_view key, std::string_view text) {
  static const char* const kTrue[] = {"1", "t", "T", "true", "True", "TRUE"};
  static const char* const kFalse[] = {"", "0", "f", "F", "false", "False", "FALSE"};
  for (auto t : kTrue)
    if (text == t) return true;
  for (auto f : kFalse)
    if (text == f) return false;
  return fail(Error("cannot parse '" + std::string(key) + "' as bool: strconv.ParseBool: parsing \"" +
                    std::string(text) + "\": invalid syntax"));
}

Store syncFrom(const Config& c) {
  Store s;
  s["velka.url"] = c.velka.url;
  s["velka.email"] = c.velka.email;
  s["velka.password"] = c.velka.password;
  s["vsphere.username"] = c.vsphere.username;
  s["vsphere.password"] = c.vsphere.password;
  s["vsphere.server"] = c.vsphere.server;
  s["vsphere.api_path"] = c.vsphere.apiPath;
  s["vsphere.tls"] = c.vsphere.tls;
  s["vsphere.insecure"] = c.vsphere.insecure;
  return s;
}

// Decodes the store into the record with weak typing; keys missing from the store leave their
// field as it is. All or nothing: on failure the record is unchanged.
Status dumpInto(const Store& store, Config& c) {
  Velka velka = c.velka;
  Vsphere vsphere = c.vsphere;
  std::vector<std::string> problems;
  auto text = [&](const char* key, std::string& field) {
    auto it = store.find(key);
    if (it == store.end()) return;
    if (auto s = std::get_if<std::string>(&it->second)) {
      field = *s;
    } else if (auto b = std::get_if<bool>(&it->second)) {
      field = *b ? "1" : "0";
    } else {
      problems.push_back("'" + std::string(key) + "' expected type 'string', got unconvertible type 'list'");
    }
  };
  auto flag = [&](const char* key, bool& field) {
    auto it = store.find(key);
    if (it == store.end()) return;
    if (auto b = std::get_if<bool>(&it->second)) {
      field = *b;
    } else if (auto s = std::get_if<std::string>(&it->second)) {
      auto parsed = parseBool(key, *s);
      if (parsed) {
        field = *parsed;
      } else {
        problems.push_back(parsed.error().text());
      }
    } else {
      problems.push_back("'" + std::string(key) + "' expected type 'bool', got unconvertible type 'list'");
    }
  };
  text("velka.url", velka.url);
  text("velka.email", velka.email);
  text("velka.password", velka.password);
  text("vsphere.username", vsphere.username);
  text("vsphere.password", vsphere.password);
  text("vsphere.server", vsphere.server);
  text("vsphere.api_path", vsphere.apiPath);
  flag("vsphere.tls", vsphere.tls);
  flag("vsphere.insecure", vsphere.insecure);
  if (!problems.empty()) {
    std::string msg = problems.size() == 1 ? problems[0] : "";
    if (problems.size() > 1) {
      msg = std::to_string(problems.size()) + " error(s) decoding:";
      for (const auto& p : problems) msg += "\n\n* " + p;
    }
    return fail(Error(msg));
  }
  c.velka = std::move(velka);
  c.vsphere = std::move(vsphere);
  return {};
}

Error wrapf(std::string_view outer, Error cause) { return Error::wrap(std::move(cause), outer); }

std::string errnoText(int err) { return std::strerror(err); }

// Leaves of a YAML mapping under `prefix`, merged over the store.
void mergeYaml(Store& store, const YAML::Node& node, const std::string& prefix) {
  for (const auto& entry : node) {
    std::string name = entry.first.IsScalar() ? entry.first.Scalar() : YAML::Dump(entry.first);
    std::string key = prefix.empty() ? name : prefix + "." + name;
    const YAML::Node& value = entry.second;
    switch (value.Type()) {
      case YAML::NodeType::Map:
        // A section merges into an existing section and replaces a scalar.
        if (auto it = store.find(key); it != store.end()) store.erase(it);
        mergeYaml(store, value, key);
        break;
      case YAML::NodeType::Sequence:
        put(store, key, ListValue{});
        break;
      case YAML::NodeType::Scalar:
        put(store, key, value.Scalar());
        break;
      default:  // null
        put(store, key, std::string());
        break;
    }
  }
}

// YAML text is Unicode: a value that is not valid UTF-8 could not be written back as it is
// (the emitter would replace its bytes), so it is refused rather than changed. The value
// itself is not shown: it may be a secret.
Status checkUtf8(std::string_view key, std::string_view value) {
  if (utf8::firstInvalid(key) == std::string_view::npos && utf8::firstInvalid(value) == std::string_view::npos)
    return {};
  return fail(Error("the value of " + fmtx::quoted(key) + " is not valid UTF-8"));
}

Status loadFile(Store& store, const std::string& path, std::vector<std::string>& fromFile) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(Error("open " + path + ": " + errnoText(errno)));
  std::stringstream buf;
  buf << in.rdbuf();
  YAML::Node root;
  try {
    root = YAML::Load(buf.str());
  } catch (const YAML::Exception& e) {
    return fail(Error("yaml: line " + std::to_string(e.mark.line + 1) + ", column " +
                      std::to_string(e.mark.column + 1) + ": " + e.msg));
  } catch (const std::exception& e) {
    return fail(Error(std::string("yaml: ") + e.what()));
  }
  if (root.IsNull()) return {};
  if (!root.IsMap())
    return fail(Error("yaml: line " + std::to_string(root.Mark().line + 1) +
                      ": cannot unmarshal the document into a mapping"));
  Store fileStore;
  try {
    mergeYaml(fileStore, root, "");
  } catch (const std::exception& e) {
    return fail(Error(std::string("yaml: ") + e.what()));
  }
  for (auto& [k, v] : fileStore) {
    if (auto st = checkUtf8(k, storedText(v)); !st) return fail(Error("yaml: " + st.error().text()));
    if (isKnown(k)) fromFile.push_back(k);
    put(store, k, std::move(v));
  }
  // Sections the file gives as a scalar or null replace what the store had below them.
  for (const auto& entry : root) {
    if (!entry.first.IsScalar() || entry.second.IsMap()) continue;
    std::string key = entry.first.Scalar();
    if (fileStore.find(key) == fileStore.end()) erasePath(store, key);
  }
  return {};
}

// Whether YAML would read the plain text as something other than a text.
bool resolvesToNonText(const std::string& s) {
  if (s.empty()) return true;
  static const char* const kWords[] = {"~",    "null", "Null", "NULL", "true",  "True",  "TRUE",  "false", "False",
                                       "FALSE", "y",   "Y",    "yes",  "Yes",   "YES",   "n",     "N",     "no",
                                       "No",   "NO",   "on",   "On",   "ON",    "off",   "Off",   "OFF",   ".inf",
                                       ".Inf", ".INF", "+.inf", "-.inf", ".nan", ".NaN", ".NAN", "<<"};
  for (auto w : kWords)
    if (s == w) return true;
  // Numbers: decimal, hexadecimal, octal and binary integers, and decimal floats.
  const char* p = s.c_str();
  if (*p == '+' || *p == '-') ++p;
  if (*p == '\0') return false;
  std::string_view rest(p);
  auto allOf = [](std::string_view t, auto pred) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [&](char c) { return pred(c) || c == '_'; });
  };
  if (rest.starts_with("0x")) return allOf(rest.substr(2), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  if (rest.starts_with("0o")) return allOf(rest.substr(2), [](char c) { return c >= '0' && c <= '7'; });
  if (rest.starts_with("0b")) return allOf(rest.substr(2), [](char c) { return c == '0' || c == '1'; });
  bool digits = false, dot = false, exp = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '_') {
      digits = true;
    } else if (c == '.' && !dot && !exp) {
      dot = true;
    } else if ((c == 'e' || c == 'E') && digits && !exp) {
      exp = true;
      if (i + 1 < rest.size() && (rest[i + 1] == '+' || rest[i + 1] == '-')) ++i;
      if (i + 1 >= rest.size()) return false;
    } else if (c == ':' && digits) {
      // sexagesimal numbers of YAML 1.1 (such as 1:20)
      continue;
    } else {
      return false;
    }
  }
  return digits;
}

// Whether the text holds a control character. The emitter would write some of them raw in a
// plain scalar (a carriage return at the end, which the reader then takes for part of the line
// break; a tab at the end, which other readers strip); in double quotes they are escaped and
// read back as they were.
bool hasControlByte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

std::string marshal(const Store& store) {
  YAML::Emitter out;
  out.SetIndent(4);
  out << YAML::BeginMap;
  std::string section;
  for (const auto& [key, value] : store) {
    auto dot = key.find('.');
    std::string sec = key.substr(0, dot);
    if (sec != section) {
      if (!section.empty()) out << YAML::EndMap;
      section = sec;
      out << YAML::Key << sec << YAML::Value << YAML::BeginMap;
    }
    out << YAML::Key << key.substr(dot + 1) << YAML::Value;
    if (auto b = std::get_if<bool>(&value)) {
      out << YAML::TrueFalseBool << *b;
    } else {
      std::string text = storedText(value);
      if (resolvesToNonText(text) || hasControlByte(text)) out << YAML::DoubleQuoted;
      out << text;
    }
  }
  if (!section.empty()) out << YAML::EndMap;
  out << YAML::EndMap;
  return std::string(out.c_str()) + "\n";
}

class ManagerImpl final : public Manager {
 public:
  explicit ManagerImpl(Config& record) : managed_(record) {}

  Status exists(std::string_view key) override {
    if (isKnown(key)) return {};
    return fail(keyNotExistError(key));
  }

  Result<Value> get(std::string_view key) override {
    if (auto st = exists(key); !st) return fail(st.error());
    Store s = syncFrom(managed_);
    const Stored& v = s.find(key)->second;
    if (auto b = std::get_if<bool>(&v)) return Value(*b);
    return Value(storedText(v));
  }

  Result<Data> getDataFor(std::string_view key) override { return dataFor(key, false); }
  Result<Data> safeGetDataFor(std::string_view key) override { return dataFor(key, true); }

  std::vector<std::string> keys() override { return kKeys; }

  Status load(const std::vector<Option>& options) override {
    LoadOptions opts;
    for (const auto& o : options) o(opts);
    if (opts.encryptor) encryptor_ = opts.encryptor;
    if (opts.decryptor) decryptor_ = opts.decryptor;
    if (!opts.secretKeys.empty()) secretKeys_ = opts.secretKeys;
    if (!opts.output.empty()) defaultFile_ = opts.output;

    Store store = syncFrom(managed_);
    for (const auto& [k, v] : opts.defaults) {
      if (auto b = std::get_if<bool>(&v)) {
        put(store, k, *b);
      } else {
        put(store, k, std::get<std::string>(v));
      }
    }
    if (!opts.file.empty()) {
      std::string path = fs::path(opts.file).lexically_normal().string();
      std::vector<std::string> fromFile;
      if (auto st = loadFile(store, path, fromFile); !st) return fail(wrapf("failed to load from file", st.error()));
      if (decryptor_) {
        for (const auto& key : secretKeys_) {
          if (std::find(fromFile.begin(), fromFile.end(), key) == fromFile.end()) continue;
          auto it = store.find(key);
          if (it == store.end()) continue;
          auto plain = decryptor_(storedText(it->second));
          if (!plain) return fail(wrapf("failed to decrypt key " + key, plain.error()));
          it->second = *plain;
        }
      }
    }
    // What the file held (over the defaults and the record's earlier values): the implicit
    // save writes this back for every key the program did not change.
    Store fromFileStore = store;
    if (opts.env) {
      for (const auto& key : kKeys) {
        if (const char* v = std::getenv(envNameFor(key).c_str())) put(store, key, std::string(v));
      }
    }
    if (opts.flags != nullptr) {
      opts.flags->visitChanged([&](std::string_view name, std::string_view value) {
        for (const auto& key : kKeys) {
          if (flagNameFor(key) == name) put(store, key, std::string(value));
        }
      });
    }
    for (auto it = store.begin(); it != store.end();) it = isKnown(it->first) ? std::next(it) : store.erase(it);
    Config before;
    before.velka = managed_.velka;
    before.vsphere = managed_.vsphere;
    if (auto st = dumpInto(store, managed_); !st) return fail(wrapf("failed to save configs into struct", st.error()));
    loaded_ = syncFrom(managed_);
    baseline_ = typedBaseline(fromFileStore, before);
    answered_.clear();
    return {};
  }

  Status save() override {
    if (!loaded_) return saveAll();
    Store current = syncFrom(managed_);
    Store out = *baseline_;
    for (const auto& [key, value] : current) {
      bool answered = std::find(answered_.begin(), answered_.end(), key) != answered_.end();
      auto was = loaded_->find(key);
      if (answered || was == loaded_->end() || !sameStored(was->second, value)) out.insert_or_assign(key, value);
    }
    return write(defaultFile_, std::move(out));
  }

  Status saveAll() override { return saveTo(defaultFile_); }

  void markAnswered(std::string_view key) override {
    if (isKnown(key)) answered_.emplace_back(key);
  }

  Status saveTo(const std::string& path) override { return write(path, syncFrom(managed_)); }

 private:
  static bool sameStored(const Stored& a, const Stored& b) {
    if (a.index() != b.index()) return false;
    if (auto s = std::get_if<std::string>(&a)) return *s == std::get<std::string>(b);
    if (auto f = std::get_if<bool>(&a)) return *f == std::get<bool>(b);
    return true;
  }

  // The file's values read into the record's types, key by key: a value that cannot be read
  // (a flag's text a later source replaced) stays as the record had it before the load.
  static Store typedBaseline(const Store& fromFile, const Config& before) {
    Config typed;
    typed.velka = before.velka;
    typed.vsphere = before.vsphere;
    for (const auto& key : kKeys) {
      auto it = fromFile.find(key);
      if (it == fromFile.end()) continue;
      Store one;
      one.emplace(key, it->second);
      (void)dumpInto(one, typed);
    }
    return syncFrom(typed);
  }

  Status write(const std::string& path, Store copy) {
    if (encryptor_) {
      for (const auto& key : secretKeys_) {
        auto it = copy.find(key);
        if (it == copy.end()) continue;
        auto sealed = encryptor_(storedText(it->second));
        if (!sealed) return fail(wrapf("failed to encrypt key " + key, sealed.error()));
        it->second = *sealed;
      }
    }
    // Checked as written: a secret is sealed (base64) by now, whatever its bytes.
    for (const auto& [k, v] : copy)
      if (auto st = checkUtf8(k, storedText(v)); !st) return fail(wrapf("failed to marshal config", st.error()));
    std::string text;
    try {
      text = marshal(copy);
    } catch (const std::exception& e) {
      return fail(wrapf("failed to marshal config", Error(e.what())));
    }
    return writeFileAtomic(path, text, 0600);
  }

 public:
  Status set(std::string_view key, std::string_view value) override {
    if (auto st = exists(key); !st) return st;
    bool sealed = encryptor_ && std::find(secretKeys_.begin(), secretKeys_.end(), key) != secretKeys_.end();
    if (!sealed)
      if (auto st = checkUtf8(key, value); !st) return st;
    Store store = syncFrom(managed_);
    put(store, std::string(key), std::string(value));
    if (auto st = dumpInto(store, managed_); !st) return fail(wrapf("failed to unmarshal config", st.error()));
    return {};
  }

 private:
  Result<Data> dataFor(std::string_view key, bool masked) {
    Store store = syncFrom(managed_);
    std::string prefix = std::string(key) + ".";
    Data out;
    for (const auto& [k, v] : store) {
      if (!key.empty() && k != key && !k.starts_with(prefix)) continue;
      Value value = std::holds_alternative<bool>(v) ? Value(std::get<bool>(v)) : Value(storedText(v));
      if (masked && std::find(secretKeys_.begin(), secretKeys_.end(), k) != secretKeys_.end())
        value = std::string(kMask);
      out.emplace(k, std::move(value));
    }
    if (out.empty()) return fail(keyNotExistError(key));
    return out;
  }

  Config& managed_;
  // The record right after the last load, and what the file held then (typed): the implicit
  // save tells the program's changes from what the environment and flags brought.
  std::optional<Store> loaded_;
  std::optional<Store> baseline_;
  std::vector<std::string> answered_;
  Transform encryptor_;
  Transform decryptor_;
  std::vector<std::string> secretKeys_ = {std::string(kVelkaPassword), std::string(kVspherePassword)};
  std::string defaultFile_;
};

}  // namespace

std::string textOf(const Value& value) {
  if (auto b = std::get_if<bool>(&value)) return *b ? "true" : "false";
  return std::get<std::string>(value);
}

Error keyNotExistError(std::string_view key) {
  Error e(std::string(kKeyNotExistError), "config: key " + std::string(key) + " doesn't exist");
  e.set("key", std::string(key));
  return e;
}

const std::vector<std::string>& knownKeys() { return kKeys; }

std::string envNameFor(std::string_view key) {
  std::string out(key);
  for (char& c : out) c = c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string flagNameFor(std::string_view key) {
  std::string out(key);
  for (char& c : out)
    if (c == '.' || c == '_') c = '-';
  return out;
}

void addFlags(FlagSet& flags) {
  flags.addText("velka-url", "", "Velka Corvane workspace URL");
  flags.addText("velka-email", "", "E-mail to log in to the Velka Corvane workspace with");
  flags.addText("velka-password", "", "Password to log in to the Velka Corvane workspace with");
  flags.addText("vsphere-username", "", "vSphere user name");
  flags.addText("vsphere-password", "", "vSphere password");
  flags.addText("vsphere-server", "", "vSphere server address");
  flags.addText("vsphere-api-path", "/sdk", "Path of the vSphere API on the server");
  flags.addBool("vsphere-tls", true, "Connect to vSphere over TLS");
  flags.addBool("vsphere-insecure", false, "Skip the check of the vSphere server's certificate");
}

Option fromDefaults(Data defaults) {
  return [d = std::move(defaults)](LoadOptions& o) { o.defaults = d; };
}
Option fromFile(std::string path) {
  return [p = std::move(path)](LoadOptions& o) { o.file = p; };
}
Option fromEnv() {
  return [](LoadOptions& o) { o.env = true; };
}
Option fromFlags(const FlagSet& flags) {
  return [f = &flags](LoadOptions& o) { o.flags = f; };
}
Option withDefaultOutput(std::string path) {
  return [p = std::move(path)](LoadOptions& o) { o.output = p; };
}
Option withSaveEncryptor(Transform encryptor) {
  return [e = std::move(encryptor)](LoadOptions& o) { o.encryptor = e; };
}
Option withLoadDecryptor(Transform decryptor) {
  return [d = std::move(decryptor)](LoadOptions& o) { o.decryptor = d; };
}
Option withSecrets(std::vector<std::string> keys) {
  return [k = std::move(keys)](LoadOptions& o) { o.secretKeys = k; };
}

std::unique_ptr<Manager> newManagerFor(Config& record) { return std::make_unique<ManagerImpl>(record); }

void Config::attachManager() { manager = newManagerFor(*this); }

Status Config::load(const std::string& path, const FlagSet* flags) {
  if (!manager) attachManager();
  std::vector<Option> options = {
      fromDefaults(Data{{"vsphere.api_path", std::string("/sdk")}, {"vsphere.tls", true}, {"vsphere.insecure", false}}),
      fromFile(path),
      fromEnv(),
  };
  if (flags != nullptr) options.push_back(fromFlags(*flags));
  options.push_back(withDefaultOutput(path));
  options.push_back(withSaveEncryptor([](std::string_view t) { return secrets::encrypt(t); }));
  options.push_back(withLoadDecryptor([](std::string_view t) { return secrets::decrypt(t); }));
  options.push_back(withSecrets({std::string(kVelkaPassword), std::string(kVspherePassword)}));
  return manager->load(options);
}

Status ensureFile(const std::string& path) {
  if (auto made = velka::fs::makePath(path); !made) return made;
  // Read access is all an existing file needs: a read-only configuration (a managed machine's,
  // or one the user protected) still loads, and only a save asks for more.
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(Error("open " + path + ": " + errnoText(errno)));
  // The file holds credentials: keep it private to its owner.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) ::fchmod(fd, 0600);
  ::close(fd);
  return {};
}

}  // namespace velka::config
