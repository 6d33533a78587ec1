#include "base/log.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/io.h"
#include "base/json.h"

namespace velka::log {

namespace {

constexpr std::string_view kNames[] = {"debug", "info", "warn", "error", "fatal", "panic"};
constexpr std::string_view kShort[] = {"DBG", "INF", "WRN", "ERR", "FTL", "PNC"};

std::size_t index(Level l) { return static_cast<std::size_t>(l); }

std::string nowText() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

bool colourTerminal(const io::Output* stream) {
  if (!stream || stream->fd() < 0 || !::isatty(stream->fd())) return false;
  if (std::getenv("NO_COLOR")) return false;
  const char* term = std::getenv("TERM");
  return !(term && std::string_view(term) == "dumb");
}

const char* kReset = "\x1b[0m";

// The console form is one line per event: line breaks and other control characters inside a
// message (a request body, a server's answer) are shown escaped instead of breaking the line.
void appendOneLine(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.push_back('\t'); break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out.append("\\x");
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
}

const char* levelColour(Level l) {
  switch (l) {
    case Level::Debug: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[31m";
    default: return "\x1b[1;31m";
  }
}

/// The console text of a field value given as JSON text: texts unquoted unless they need
/// quotes, everything else as its JSON text.
std::string consoleValue(const std::string& jsonText) {
  if (jsonText.empty() || jsonText.front() != '"') return jsonText;
  std::string text;
  try {
    text = nlohmann::json::parse(jsonText).get<std::string>();
  } catch (const std::exception&) {
    return jsonText;
  }
  return fmtx::needsQuoting(text) ? fmtx::quoted(text) : text;
}

class StreamWriter : public Writer {
 public:
  StreamWriter(std::shared_ptr<io::Output> stream, bool text)
      : stream_(std::move(stream)), text_(text), colour_(text && colourTerminal(stream_.get())) {}

  std::string type() const override { return text_ ? "text" : "json"; }
  bool isText() const override { return text_; }

  bool write(std::string_view bytes) override {
    if (!text_) return put(bytes);
    // A JSON line handed to the console writer is shown in the console form.
    Event event;
    try {
      auto obj = nlohmann::ordered_json::parse(bytes);
      if (!obj.is_object()) return put(bytes);
      event.level = Level::Info;
      for (auto& [k, v] : obj.items()) {
        if (k == "level" && v.is_string()) {
          for (std::size_t i = 0; i < std::size(kNames); ++i)
            if (kNames[i] == v.get<std::string>()) event.level = static_cast<Level>(i);
        } else if (k == "time" && v.is_string()) {
          event.time = v.get<std::string>();
        } else if (k == "message" && v.is_string()) {
          event.message = v.get<std::string>();
        } else {
          event.fields.emplace_back(k, json::encode(v));
        }
      }
    } catch (const std::exception&) {
      return put(bytes);
    }
    return writeEvent(event);
  }

  bool writeEvent(const Event& event) override {
    return put(text_ ? consoleLine(event, colour_) : jsonLine(event));
  }

 private:
  bool put(std::string_view bytes) {
    if (!stream_) return true;
    std::lock_guard lock(mu_);
    return stream_->write(bytes);
  }

  std::shared_ptr<io::Output> stream_;
  bool text_;
  bool colour_;
  std::mutex mu_;
};

class TeeWriter : public Writer {
 public:
  explicit TeeWriter(std::vector<std::shared_ptr<Writer>> parts) : parts_(std::move(parts)) {}

  std::string type() const override {
    std::string t;
    for (const auto& p : parts_) {
      if (!t.empty()) t.push_back('|');
      t.append(p->type());
    }
    return t;
  }
  bool write(std::string_view bytes) override {
    bool ok = true;
    for (const auto& p : parts_) ok = p->write(bytes) && ok;
    return ok;
  }
  bool writeEvent(const Event& event) override {
    bool ok = true;
    for (const auto& p : parts_) ok = p->writeEvent(event) && ok;
    return ok;
  }

 private:
  std::vector<std::shared_ptr<Writer>> parts_;
};

}  // namespace

std::string_view levelName(Level level) { return kNames[index(level)]; }

bool Writer::writeEvent(const Event& event) { return write(jsonLine(event)); }

std::string jsonLine(const Event& event) {
  std::string out = "{\"level\":";
  json::appendQuoted(out, levelName(event.level));
  for (const auto& [k, v] : event.fields) {
    out.push_back(',');
    json::appendQuoted(out, k);
    out.push_back(':');
    out.append(v);
  }
  out.append(",\"time\":");
  json::appendQuoted(out, event.time);
  if (!event.message.empty()) {
    out.append(",\"message\":");
    json::appendQuoted(out, event.message);
  }
  out.append("}\n");
  return out;
}

std::string consoleLine(const Event& event, bool colour) {
  std::string out;
  auto paint = [&](const char* code, std::string_view text) {
    if (colour) out.append(code);
    out.append(text);
    if (colour) out.append(kReset);
  };
  paint("\x1b[90m", event.time);
  out.push_back(' ');
  paint(levelColour(event.level), kShort[index(event.level)]);
  if (!event.message.empty()) {
    out.push_back(' ');
    appendOneLine(out, event.message);
  }
  std::vector<const std::pair<std::string, std::string>*> rest;
  for (const auto& f : event.fields) {
    if (f.first == "error") {
      out.push_back(' ');
      paint("\x1b[2m", "error=");
      paint("\x1b[31m", consoleValue(f.second));
    } else {
      rest.push_back(&f);
    }
  }
  std::stable_sort(rest.begin(), rest.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* f : rest) {
    out.push_back(' ');
    paint("\x1b[2m", f->first + "=");
    out.append(consoleValue(f->second));
  }
  out.push_back('\n');
  return out;
}

Logger::Logger() : output_(newTextWriter(nullptr)) {}

void Logger::log(Level level, std::string_view message) const {
  if (!enabled(level) || !output_) return;
  Event event{level, nowText(), std::string(message), fields_};
  output_->writeEvent(event);
}

void Logger::fatal(std::string_view message) const {
  log(Level::Fatal, message);
  std::fflush(nullptr);
  ::_exit(1);
}

void Logger::panic(std::string_view message) const {
  log(Level::Panic, message);
  throw Crash{std::string(message)};
}

Logger Logger::forArea(std::string_view area) const { return with("area", area); }

Logger Logger::with(std::string_view key, std::string_view value) const {
  return withJson(key, json::quote(value));
}

Logger Logger::with(std::string_view key, long long value) const { return withJson(key, std::to_string(value)); }

Logger Logger::with(std::string_view key, bool value) const { return withJson(key, value ? "true" : "false"); }

Logger Logger::with(std::string_view key, double value) const {
  std::string text;
  json::appendDouble(text, value);
  return withJson(key, std::move(text));
}

Logger Logger::withValue(std::string_view key, const nlohmann::ordered_json& value) const {
  return withJson(key, json::encode(value));
}

Logger Logger::withJson(std::string_view key, std::string jsonText) const {
  Logger copy = *this;
  copy.fields_.emplace_back(std::string(key), std::move(jsonText));
  return copy;
}

Logger Logger::withErr(const Error& error) const {
  // A default Error (generic kind, no text) stands for "no error".
  if (error.text().empty() && error.kind() == Error::kGeneric) return *this;
  return with("error", error.text());
}

Logger Logger::withFields(const std::map<std::string, std::string>& fields) const {
  Logger copy = *this;
  for (const auto& [k, v] : fields) copy.fields_.emplace_back(k, json::quote(v));
  return copy;
}

Logger& Logger::setLevel(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    if (kNames[i] == name) level_ = static_cast<Level>(i);
  return *this;
}

Logger& Logger::setOutput(std::shared_ptr<Writer> writer) {
  output_ = std::move(writer);
  return *this;
}

Logger& global() {
  static Logger logger;
  return logger;
}

Logger withErr(const Error& error) { return global().withErr(error); }

std::shared_ptr<Writer> newTextWriter(std::shared_ptr<io::Output> stream) {
  return std::make_shared<StreamWriter>(std::move(stream), true);
}

std::shared_ptr<Writer> newJsonWriter(std::shared_ptr<io::Output> stream) {
  return std::make_shared<StreamWriter>(std::move(stream), false);
}

std::shared_ptr<Writer> newTeeWriter(std::vector<std::shared_ptr<Writer>> writers) {
  return std::make_shared<TeeWriter>(std::move(writers));
}

}  // namespace velka::log
