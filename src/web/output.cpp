#include "web/output.h"

#include "base/console/safe_text.h"
#include "base/console/table.h"
#include "base/io.h"
#include "template/template.h"

namespace velka::web {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Calls `after` on every exit of the scope.
struct After {
  const std::function<void()>& fn;
  ~After() {
    if (fn) fn();
  }
};

class BaseOutput : public Output {
 public:
  explicit BaseOutput(OutputConfig config) : config_(std::move(config)) {}

  Status write(const Result& result) final {
    if (config_.preWrite) config_.preWrite();
    After after{config_.postWrite};
    return doWrite(result);
  }
  Status render() final {
    if (config_.preRender) config_.preRender();
    After after{config_.postRender};
    return doRender();
  }

 protected:
  virtual Status doWrite(const Result& result) = 0;
  virtual Status doRender() { return {}; }
  io::Output& out() { return *config_.writer; }

 private:
  OutputConfig config_;
};

// The data a template sees.
tmpl::Value templateData(const Result& r) {
  std::vector<tmpl::Value> ips;
  for (const auto& ip : r.record.ipAddresses) {
    tmpl::Value details = ip.details.is_string() ? tmpl::Value(ip.details.get<std::string>())
                          : ip.details.is_null() ? tmpl::Value()
                                                 : tmpl::Value(ip.details.dump());
    ips.push_back(tmpl::Value::record({{"FQDN", ip.fqdn}, {"IP", ip.ip}, {"Details", details}}, std::nullopt,
                                      "corvane.URLIPAddress"));
  }
  std::vector<tmpl::Value> techs;
  for (const auto& t : r.record.technologies) {
    std::vector<tmpl::Value> cats(t.categories.begin(), t.categories.end());
    techs.push_back(tmpl::Value::record(
        {{"Categories", tmpl::Value::list(std::move(cats))}, {"Name", t.name}, {"Version", t.version}}, t.str(),
        "corvane.URLTechnology"));
  }
  std::map<std::string, tmpl::Value> dns;
  if (r.record.dns) {
    for (const auto& [kind, values] : *r.record.dns) {
      std::vector<tmpl::Value> v(values.begin(), values.end());
      dns.emplace(kind, tmpl::Value::list(std::move(v)));
    }
  }
  std::vector<tmpl::Value> errors;
  for (const auto& e : r.errors) errors.push_back(tmpl::Value::error(e.text()));
  return tmpl::Value::record({{"IPAddresses", tmpl::Value::list(std::move(ips))},
                              {"Technologies", tmpl::Value::list(std::move(techs))},
                              {"DNS", tmpl::Value::map(std::move(dns), tmpl::Value::list({}))},
                              {"URL", r.record.url},
                              {"Errors", tmpl::Value::list(std::move(errors))}},
                             std::nullopt, "analyze.Result");
}

class TableOutput : public BaseOutput {
 public:
  using BaseOutput::BaseOutput;
  bool deferred() const override { return true; }

 protected:
  Status doWrite(const Result& result) override {
    results_.push_back(std::make_shared<Result>(result));
    return {};
  }
  Status doRender() override {
    if (results_.empty()) return {};
    std::vector<const Result*> all;
    for (const auto& r : results_) all.push_back(r.get());
    std::vector<std::vector<std::string>> rows;
    // Cells carry what servers sent (headers, records): no control of theirs reaches the terminal.
    for (auto& row : tableData(all))
      rows.push_back({console::safeText(row[0]), console::safeText(row[1]), console::safeText(row[2]),
                      console::safeText(row[3])});
    if (!out().write(console::renderTable(rows))) return fail("write error");
    return {};
  }

 private:
  std::vector<std::shared_ptr<Result>> results_;
};

class JsonOutput : public BaseOutput {
 public:
  using BaseOutput::BaseOutput;

 protected:
  Status doWrite(const Result& result) override {
    if (!out().write(jsonDocument(result))) return fail("write error");
    return {};
  }
};

class TemplateOutput : public BaseOutput {
 public:
  TemplateOutput(OutputConfig config, tmpl::Template tmpl) : BaseOutput(std::move(config)), tmpl_(std::move(tmpl)) {}

 protected:
  Status doWrite(const Result& result) override {
    auto done = tmpl_.execute(templateData(result), [this](std::string_view piece) {
      out().write(console::safeText(piece, console::LineBreaks::keep));
    });
    if (!done) return fail(done.error());
    return {};
  }

 private:
  tmpl::Template tmpl_;
};

class DefaultOutput : public BaseOutput {
 public:
  using BaseOutput::BaseOutput;

 protected:
  Status doWrite(const Result& result) override {
    std::string line = console::safeText(templateData(result).toString(true), console::LineBreaks::keep);
    if (!out().write(line + "\n")) return fail("write error");
    return {};
  }
};

std::string expandEscapes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 't')) {
      out += text[i + 1] == 'n' ? '\n' : '\t';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

bool choosesTable(const OutputConfig& config) { return config.templateText.empty() && lower(config.type) == "table"; }

velka::Result<std::unique_ptr<Output>> newOutput(OutputConfig config) {
  if (!config.templateText.empty()) {
    auto parsed = tmpl::Template::parse("results", expandEscapes(config.templateText));
    if (!parsed) return fail(parsed.error());
    return std::unique_ptr<Output>(std::make_unique<TemplateOutput>(std::move(config), std::move(*parsed)));
  }
  std::string type = lower(config.type);
  if (type == "table") return std::unique_ptr<Output>(std::make_unique<TableOutput>(std::move(config)));
  if (type == "json") return std::unique_ptr<Output>(std::make_unique<JsonOutput>(std::move(config)));
  return std::unique_ptr<Output>(std::make_unique<DefaultOutput>(std::move(config)));
}

}  // namespace velka::web
