#include "base/error.h"

namespace velka {

Error Error::wrap(Error cause, std::string_view outer) { return wrapAs(std::string(kGeneric), std::move(cause), outer); }

Error Error::wrapAs(std::string kind, Error cause, std::string_view outer) {
  std::string text = outer.empty() ? cause.text() : std::string(outer) + ": " + cause.text();
  Error e(std::move(kind), std::move(text));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::list(std::vector<Error> errors) {
  std::string text;
  for (const auto& e : errors) {
    if (!text.empty()) text += "; ";
    text += e.text();
  }
  Error out(std::string(kList), std::move(text));
  out.errors_ = std::move(errors);
  return out;
}

const Error* Error::find(std::string_view kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->kind_ == kind) return e;
  }
  return nullptr;
}

Error& Error::withCause(Error cause) {
  cause_ = std::make_shared<const Error>(std::move(cause));
  return *this;
}

Error& Error::set(std::string name, ErrorField value) {
  fields_.insert_or_assign(std::move(name), std::move(value));
  return *this;
}

bool Error::hasField(std::string_view name) const { return fields_.find(name) != fields_.end(); }

std::string Error::str(std::string_view name) const {
  auto it = fields_.find(name);
  if (it == fields_.end()) return {};
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<V, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
          std::string out = "[";
          for (size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + v[i];
          return out + "]";
        } else {
          return std::to_string(v);
        }
      },
      it->second);
}

std::int64_t Error::integer(std::string_view name) const {
  auto it = fields_.find(name);
  if (it == fields_.end()) return 0;
  if (auto* i = std::get_if<std::int64_t>(&it->second)) return *i;
  if (auto* d = std::get_if<double>(&it->second)) return static_cast<std::int64_t>(*d);
  return 0;
}

std::vector<std::string> Error::strings(std::string_view name) const {
  auto it = fields_.find(name);
  if (it == fields_.end()) return {};
  if (auto* v = std::get_if<std::vector<std::string>>(&it->second)) return *v;
  return {};
}

}  // namespace velka
