// The definitions document is included by the assembler at build time (no generated sources);
// the CMake list makes this object depend on it.
#include "web/definitions.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <nlohmann/json.hpp>

namespace velka::web {

#define VELKA_STR2(x) #x
#define VELKA_STR(x) VELKA_STR2(x)

__asm__(".section .rodata\n"
        ".global velka_asset_technologies\n"
        ".balign 16\n"
        "velka_asset_technologies:\n"
        ".incbin \"" VELKA_WEB_DEFINITIONS "\"\n"
        ".global velka_asset_technologies_end\n"
        "velka_asset_technologies_end:\n"
        ".byte 0\n"
        ".previous\n");
extern "C" const char velka_asset_technologies[];
extern "C" const char velka_asset_technologies_end[];

namespace {

using Json = nlohmann::ordered_json;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Members whose key equals `key` regardless of case, in document order.
std::vector<const Json*> members(const Json& object, std::string_view key) {
  std::vector<const Json*> out;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (lower(it.key()) == key) out.push_back(&it.value());
  return out;
}

// Go decodes a JSON object into a struct with the last of several case-variant keys winning.
const Json* member(const Json& object, std::string_view key) {
  auto all = members(object, key);
  return all.empty() ? nullptr : all.back();
}

std::string decimalText(const Json& number) {
  if (number.is_number_integer()) return number.dump();
  return number.dump();
}

// A text, a list of texts, or a list of numbers (as decimal text).
Status stringArray(const Json& value, const std::string& where, std::vector<std::string>& out) {
  if (value.is_null()) return {};
  if (value.is_string()) {
    out.push_back(value.get<std::string>());
    return {};
  }
  if (value.is_array()) {
    bool texts = true, numbers = true;
    for (const auto& v : value) {
      texts = texts && v.is_string();
      numbers = numbers && v.is_number();
    }
    if (texts || numbers) {
      for (const auto& v : value) out.push_back(v.is_string() ? v.get<std::string>() : decimalText(v));
      return {};
    }
  }
  return fail("json: cannot unmarshal " + std::string(value.type_name()) + " into " + where + " of type StringArray");
}

Status stringMap(const Json& value, const std::string& where, std::vector<std::pair<std::string, std::string>>& out) {
  if (value.is_null()) return {};
  if (!value.is_object()) return fail("json: cannot unmarshal " + std::string(value.type_name()) + " into " + where);
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!it.value().is_string()) {
      return fail("json: cannot unmarshal " + std::string(it.value().type_name()) + " into " + where + " of type string");
    }
    out.emplace_back(it.key(), it.value().get<std::string>());
  }
  return {};
}

std::vector<std::string> splitAll(std::string_view text, std::string_view sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(sep, start);
    parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + sep.size();
  }
}

RE2::Options regexOptions() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

bool compile(std::string_view text, std::string name, bool emptyMatchesAll, std::vector<AppRegexp>& out) {
  PatternText p = splitPattern(text);
  if (emptyMatchesAll && p.expression.empty() && text.empty()) p.expression = ".*";
  auto re = std::make_shared<RE2>(p.expression, regexOptions());
  if (!re->ok()) return false;
  out.push_back({std::move(name), std::move(re), std::move(p.version), -1});
  return true;
}

}  // namespace

PatternText splitPattern(std::string_view text) {
  auto parts = splitAll(text, "\\;");
  PatternText p;
  p.expression = parts[0];
  if (parts.size() > 1 && parts[1].starts_with("version:")) p.version = parts[1].substr(8);
  return p;
}

struct Definitions::PatternSet {
  explicit PatternSet(const RE2::Options& options) : set(options, RE2::UNANCHORED) {}
  RE2::Set set;
};

Definitions::Definitions() = default;
Definitions::~Definitions() = default;

std::string_view Definitions::embedded() {
  return std::string_view(velka_asset_technologies,
                          static_cast<std::size_t>(velka_asset_technologies_end - velka_asset_technologies));
}

int Definitions::find(std::string_view name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? -1 : it->second;
}

velka::Result<std::shared_ptr<const Definitions>> Definitions::load(std::string_view document) {
  Json doc = Json::parse(document.begin(), document.end(), nullptr, false);
  if (doc.is_discarded()) return fail("invalid character in technology definitions: not a JSON document");
  if (!doc.is_object()) return fail("json: cannot unmarshal " + std::string(doc.type_name()) + " into AppsDefinition");
  std::shared_ptr<Definitions> defs(new Definitions());

  if (const Json* cats = member(doc, "categories"); cats != nullptr && !cats->is_null()) {
    if (!cats->is_object()) return fail("json: cannot unmarshal " + std::string(cats->type_name()) + " into categories");
    for (auto it = cats->begin(); it != cats->end(); ++it) {
      std::string name;
      if (!it.value().is_object()) return fail("json: cannot unmarshal category " + it.key());
      if (const Json* n = member(it.value(), "name"); n != nullptr && !n->is_null()) {
        if (!n->is_string()) return fail("json: cannot unmarshal category name of " + it.key());
        name = n->get<std::string>();
      }
      defs->categories_[it.key()] = name;
    }
  }

  std::vector<std::string> htmlPatterns, scriptPatterns;
  if (const Json* techs = member(doc, "technologies"); techs != nullptr && !techs->is_null()) {
    if (!techs->is_object()) return fail("json: cannot unmarshal " + std::string(techs->type_name()) + " into technologies");
    for (auto it = techs->begin(); it != techs->end(); ++it) {
      const Json& def = it.value();
      if (!def.is_object()) return fail("json: cannot unmarshal " + std::string(def.type_name()) + " into App");
      App app;
      app.name = it.key();
      std::vector<std::string> html, script, url;
      std::vector<std::pair<std::string, std::string>> headers, meta, cookies;
      const std::string where = "App " + app.name;
      Status st;
      if (const Json* v = member(def, "cats")) st = stringArray(*v, where + ".cats", app.cats);
      if (!st) return fail(st.error());
      if (const Json* v = member(def, "html"); st && v) st = stringArray(*v, where + ".html", html);
      // Script patterns are read from the singular key and then from the plural one, under which
      // the published documents carry them.
      if (const Json* v = member(def, "script"); st && v) st = stringArray(*v, where + ".script", script);
      if (const Json* v = member(def, "scripts"); st && v) st = stringArray(*v, where + ".scripts", script);
      if (const Json* v = member(def, "url"); st && v) st = stringArray(*v, where + ".url", url);
      if (const Json* v = member(def, "implies"); st && v) st = stringArray(*v, where + ".implies", app.implies);
      if (const Json* v = member(def, "headers"); st && v) st = stringMap(*v, where + ".headers", headers);
      if (const Json* v = member(def, "meta"); st && v) st = stringMap(*v, where + ".meta", meta);
      if (const Json* v = member(def, "cookies"); st && v) st = stringMap(*v, where + ".cookies", cookies);
      if (const Json* v = member(def, "website"); st && v && !v->is_null()) {
        if (!v->is_string()) st = fail("json: cannot unmarshal " + std::string(v->type_name()) + " into " + where + ".website");
        else app.website = v->get<std::string>();
      }
      if (!st) return fail(st.error());

      for (const auto& p : html)
        if (compile(p, "", false, app.html)) {
          app.html.back().id = static_cast<int>(htmlPatterns.size());
          htmlPatterns.push_back(splitPattern(p).expression);
        }
      for (const auto& p : script)
        if (compile(p, "", false, app.script)) {
          app.script.back().id = static_cast<int>(scriptPatterns.size());
          scriptPatterns.push_back(splitPattern(p).expression);
        }
      for (const auto& p : url) compile(p, "", false, app.url);
      for (const auto& [name, p] : headers) compile(p, name, true, app.headers);
      for (const auto& [name, p] : meta) compile(p, name, true, app.meta);
      for (const auto& [name, p] : cookies) compile(p, name, true, app.cookies);
      for (const auto& id : app.cats) {
        auto c = defs->categories_.find(id);
        if (c != defs->categories_.end() && !c->second.empty()) app.catNames.push_back(c->second);
      }
      defs->byName_[app.name] = static_cast<int>(defs->apps_.size());
      defs->apps_.push_back(std::move(app));
    }
  }

  // One automaton per kind tells which patterns occur in a text at all, so a page runs the
  // full search of only those.
  auto makeSet = [](const std::vector<std::string>& patterns) -> std::unique_ptr<PatternSet> {
    RE2::Options options = regexOptions();
    options.set_max_mem(std::int64_t{256} << 20);
    auto set = std::make_unique<PatternSet>(options);
    for (const auto& p : patterns)
      if (set->set.Add(p, nullptr) < 0) return nullptr;
    if (!set->set.Compile()) return nullptr;
    return set;
  };
  defs->htmlSet_ = makeSet(htmlPatterns);
  defs->scriptSet_ = makeSet(scriptPatterns);
  return std::shared_ptr<const Definitions>(std::move(defs));
}

namespace {

}  // namespace

bool Definitions::candidates(const PatternSet* set, std::string_view text, std::vector<int>& ids) {
  ids.clear();
  if (set == nullptr) return false;
  RE2::Set::ErrorInfo info{};
  if (set->set.Match(text, &ids, &info)) return true;
  return info.kind == RE2::Set::kNoError;
}

bool Definitions::htmlCandidates(std::string_view text, std::vector<int>& ids) const {
  return candidates(htmlSet_.get(), text, ids);
}

bool Definitions::scriptCandidates(std::string_view text, std::vector<int>& ids) const {
  return candidates(scriptSet_.get(), text, ids);
}

}  // namespace velka::web
