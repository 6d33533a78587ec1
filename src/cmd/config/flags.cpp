#include "cmd/config/flags.h"

#include <memory>

namespace velka::cmd {
namespace {

// The configuration reads these flags by name after parsing, so they keep their own values.
class TextValue : public cli::Value {
 public:
  explicit TextValue(std::string text) : text_(std::move(text)) {}
  Status set(std::string_view text) override {
    text_ = std::string(text);
    return {};
  }
  std::string string() const override { return text_; }
  std::string type() const override { return "string"; }

 private:
  std::string text_;
};

class BoolValue : public cli::Value {
 public:
  explicit BoolValue(bool value) : value_(value) {}
  Status set(std::string_view text) override {
    auto parsed = cli::parseBool(text);
    if (!parsed) return fail(parsed.error());
    value_ = *parsed;
    return {};
  }
  std::string string() const override { return value_ ? "true" : "false"; }
  std::string type() const override { return "bool"; }

 private:
  bool value_;
};

}  // namespace

void ConfigFlags::addText(std::string_view name, std::string_view defaultValue, std::string_view help) {
  flags_.var(std::make_shared<TextValue>(std::string(defaultValue)), std::string(name), "", std::string(help));
}

void ConfigFlags::addBool(std::string_view name, bool defaultValue, std::string_view help) {
  flags_.var(std::make_shared<BoolValue>(defaultValue), std::string(name), "", std::string(help));
}

void ConfigFlags::visitChanged(const std::function<void(std::string_view, std::string_view)>& fn) const {
  for (const auto& f : flags_.all()) {
    if (f->changed) fn(f->name, f->value->string());
  }
}

void addConfigFlags(cli::FlagSet& flags) {
  ConfigFlags adapter(flags);
  config::addFlags(adapter);
}

}  // namespace velka::cmd
