#include "sync/custom_fields.h"

#include <fmt/core.h>

#include <algorithm>
#include <set>
#include <vector>

#include "api/records.h"
#include "api/services.h"
#include "base/console/multi_select.h"
#include "base/console/prompt.h"
#include "base/console/spinner.h"
#include "base/console/step.h"
#include "base/json.h"
#include "base/log.h"
#include "base/task_group.h"
#include "cli/syncer.h"

namespace velka::sync {

namespace {

// Restarts the shared spinner however the preparation ends.
struct SpinnerPause {
  SpinnerPause() { console::spinners::stop(); }
  ~SpinnerPause() { console::spinners::start(); }
};

// How the debug line shows a sample: a text as itself, anything else as its JSON text.
std::string sampleText(const api::Json& sample) {
  return sample.is_string() ? sample.get<std::string>() : json::encode(sample);
}

}  // namespace

std::vector<std::string> missingFields(const FieldSamples& samples, const std::vector<std::string>& existing) {
  std::set<std::string, std::less<>> have(existing.begin(), existing.end());
  std::vector<std::string> missing;
  for (const auto& [name, sample] : samples) {
    if (!have.contains(name)) missing.push_back(name);
  }
  return missing;
}

Status syncMissing(cli::Syncer& syncer, int modelType, const FieldSamples& samples) {
  auto step = syncer.newStep("Prepare Missing Custom Fields");
  SpinnerPause pause;

  auto client = syncer.getAPI();
  if (!client) return fail(std::move(client.error()));
  api::FieldsService fields{**client};
  auto listed = fields.listByModel(modelType);
  if (!listed) return fail(std::move(listed.error()));
  std::vector<std::string> existing;
  for (const auto& f : *listed) existing.push_back(f.name);

  std::vector<std::string> missing = missingFields(samples, existing);
  std::map<std::string, api::Json> values;
  for (const auto& name : missing) {
    api::Json sample = api::Json::parse(samples.at(name), nullptr, false);
    log::global().debugf("Absent {} from custom fields, falling back to value {}", json::quote(name),
                         json::quote(sampleText(sample)));
    values.emplace(name, std::move(sample));
  }
  if (missing.empty()) return {};

  std::vector<std::string> chosen = missing;
  cli::Streams streams = syncer.streams();
  if (console::isReaderInteractive(streams.reader.get())) {
    auto model = api::modelTypeText(modelType);
    if (model) {
      step->statusf("The following custom fields for {} are absent.", *model);
    } else {
      step->status("The following custom fields are absent.");
    }
    auto picked = console::multiSelect("Which of the custom fields would you like to create?", missing,
                                       *streams.reader, *streams.writer);
    if (!picked) return fail(std::move(picked.error()));
    chosen.clear();
    for (std::size_t i : *picked) chosen.push_back(missing.at(i));
  }

  api::FieldOpts opts;
  opts.fieldCategory = "Other";
  const std::vector<api::FieldOpts> options{opts};
  // Every creation runs to its end (none of them watches for a stop), so fields made by the
  // other tasks stay made when one fails; the group gives the first failure.
  TaskGroup group;
  for (const auto& name : chosen) {
    const api::Json& sample = values.at(name);
    if (sample.is_null()) continue;
    group.start([&fields, &name, &sample, &options, modelType](std::stop_token) -> Status {
      auto created = fields.create(modelType, name, sample, options);
      if (!created) return fail(std::move(created.error()));
      return {};
    });
  }
  return group.wait();
}

}  // namespace velka::sync
