#include "cmd/sync/nmap/nmap.h"

#include <nlohmann/json.hpp>

#include "api/client.h"
#include "api/records.h"
#include "api/services.h"
#include "base/console/spinner.h"
#include "base/console/step.h"
#include "base/io.h"
#include "base/json.h"
#include "base/log.h"
#include "cmd/sync/inventory.h"
#include "message/catalogue.h"
#include "nmap/payload.h"
#include "reader/multi_reader.h"
#include "sync/send.h"

namespace velka::cmd::sync {

namespace {

struct NmapOptions {
  bool fromJSON = false;  // --json
};

class NmapCmd : public cli::SyncerCmder<> {
 public:
  using SyncerCmder::SyncerCmder;
  Status run(cli::Command&, const cli::Args& args) override;
  NmapOptions options;
};

// {"nmap_output":{"hosts":[...]}}, each host encoded on its own so no tree of all hosts exists.
std::string requestBody(const std::vector<api::NmapHost>& hosts) {
  std::string body = R"({"nmap_output":{"hosts":[)";
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (i > 0) body += ',';
    body += json::encode(api::toJson(hosts[i]));
  }
  body += "]}}";
  return body;
}

Status NmapCmd::run(cli::Command&, const cli::Args& files) {
  SpinnerScope spinner(kSyncInProgress);
  auto step = syncer_.newStep("Sync Payload");
  const char* format = options.fromJSON ? "JSON" : "XML";
  reader::Decode<api::NmapSyncRequest> decode = options.fromJSON ? nmap::syncPayloadJSON : nmap::syncPayloadXML;

  std::vector<api::NmapHost> hosts;
  auto results = reader::stream(decode, files, inputReaders(syncer_, files));
  while (auto r = results->next()) {
    if (!r->value) {
      console::spinners::stop();
      step->errorf("Could not process {} sync data from {}", format, r->source());
      log::withErr(r->value.error()).errorf("Failed processing {} sync data from {}", format, r->source());
      console::spinners::start();
      continue;
    }
    auto& got = r->value->nmapOutput.hosts;
    hosts.insert(hosts.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
  }
  results.reset();
  velka::sync::releaseFreedMemory();
  if (hosts.empty()) return fail("no nmap sync data was loaded");

  auto client = syncer_.getAPI();
  if (!client) return fail(std::move(client.error()));
  std::string body = requestBody(hosts);
  hosts = {};
  if (auto sent = velka::sync::postJson(**client, api::kNmapPath, std::move(body)); !sent) return fail(std::move(sent.error()));

  console::spinners::stop();
  syncer_.streams().writer->write(message::nmapSyncSuccess((*client)->host()));
  return {};
}

}  // namespace

cli::Command newNmapCmd(cli::Syncer& syncer) {
  auto cmder = std::make_shared<NmapCmd>(syncer);
  cli::Params params;
  params.use = "nmap [FILE...]";
  params.shortText = "Sync data from Nmap XML output directly to the Velka Corvane API";
  params.longText =
      "You can use the nmap command to sync the data from Nmap XML output directly to your Velka Corvane\n"
      "workspace.\n\n"
      "It is possible to use files generated with Nmap. For example,\n\n"
      "\tnmap -sn -oX network_data.xml 192.168.2.0/24\n\n"
      "The created file can be provided as an argument for the velka sync nmap\n"
      "command:\n\n"
      "\tvelka sync nmap network_data.xml\n\n"
      "Also, it is possible to pipe data from Nmap to Velka Tools directly:\n\n"
      "\tnmap -sn -oX - 192.168.2.0/24 | velka sync nmap";
  params.annotations.guide = "host-discovery.html";
  params.args = cli::AbsFile;
  params.flags = [cmder](cli::FlagSet& flags) {
    flags.boolVar(cmder->options.fromJSON, "json", "", false, "Read input as JSON");
  };
  return cli::newCommand(cmder, std::move(params));
}

}  // namespace velka::cmd::sync
