#include "cmd/sync/inventory.h"

#include <nlohmann/json.hpp>

#include "api/records.h"
#include "base/console/spinner.h"
#include "base/console/step.h"
#include "base/io.h"
#include "base/log.h"
#include "reader/multi_reader.h"
#include "sync/custom_fields.h"
#include "sync/send.h"
#include "sync/transcode.h"

namespace velka::cmd::sync {

using velka::sync::Payload;

SpinnerScope::SpinnerScope(std::string_view label) { console::spinners::start(label); }
SpinnerScope::~SpinnerScope() { console::spinners::stop(); }

std::vector<std::shared_ptr<io::Input>> inputReaders(cli::Syncer& syncer, const cli::Args& files) {
  if (!files.empty()) return {};
  return {syncer.streams().reader};
}

Result<Payload> loadPayload(cli::Syncer& syncer, const Inventory& inventory, const cli::Args& files) {
  auto step = syncer.newStep("Sync Payload");
  auto results = reader::stream(velka::sync::payloadDecoder(inventory.document), files, inputReaders(syncer, files));
  Payload all;
  while (auto r = results->next()) {
    if (!r->value) {
      console::spinners::stop();
      step->errorf("Could not process sync data from {}", r->source());
      log::withErr(r->value.error()).errorf("Failed processing sync data from {}", r->source());
      console::spinners::start();
      continue;
    }
    all.append(std::move(*r->value));
  }
  results.reset();
  velka::sync::releaseFreedMemory();
  if (all.count == 0) return fail(inventory.emptyError);
  return all;
}

Status runInventorySync(cli::Syncer& syncer, const Inventory& inventory, const InventoryOptions& options,
                        const cli::Args& files) {
  auto step = syncer.newStep(inventory.stepName);
  SpinnerScope spinner(kSyncInProgress);

  auto payload = loadPayload(syncer, inventory, files);
  if (!payload) return fail(std::move(payload.error()));

  if (auto st = velka::sync::syncMissing(syncer, inventory.modelType, payload->customFields); !st) return st;

  auto client = syncer.getAPI();
  if (!client) return fail(std::move(client.error()));
  std::string body = velka::sync::requestBody(inventory.document.member, std::move(*payload));
  auto answer = velka::sync::postJson(**client, inventory.path, std::move(body));
  if (!answer) return fail(std::move(answer.error()));

  return reportAnswer(syncer, *step, **answer, inventory, options);
}

Status reportAnswer(cli::Syncer& syncer, console::Step& step, io::Input& answer, const Inventory& inventory,
                    const InventoryOptions& options) {
  std::size_t entries = 0;
  if (!options.printJSON) {
    // Only the number of entries is shown: counted straight from the answer's text when the
    // fast reader is sure of it.
    if (auto counted = velka::sync::countListElements(answer)) {
      console::spinners::stop();
      syncer.streams().writer->write(inventory.success(*counted));
      return {};
    }
  }
  velka::sync::IndentedList printed;
  const char* typeName = inventory.serverAnswer ? "[]Server" : "[]interface {}";
  auto st = velka::sync::forEachAnswer(answer, typeName, [&](api::Json&& element) -> Status {
    ++entries;
    if (!options.printJSON) return {};
    if (!inventory.serverAnswer) {
      printed.add(velka::sync::sortedMembers(element));
      return {};
    }
    api::Server server;
    if (!element.is_null()) {
      if (auto decoded = api::fromJson(element, server); !decoded) return decoded;
    }
    printed.add(api::toJson(server));
    return {};
  });
  if (!st) return st;

  console::spinners::stop();
  if (options.printJSON) {
    step.status(printed.finish());
  } else {
    syncer.streams().writer->write(inventory.success(entries));
  }
  return {};
}

}  // namespace velka::cmd::sync
