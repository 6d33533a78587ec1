#include "cmd/sync/servers/servers.h"

#include "api/services.h"
#include "cmd/sync/inventory.h"
#include "message/catalogue.h"
#include "sync/documents.h"

namespace velka::cmd::sync {

namespace {

class ServersCmd : public cli::SyncerCmder<> {
 public:
  using SyncerCmder::SyncerCmder;
  Status run(cli::Command&, const cli::Args& args) override {
    Inventory inventory{
        .stepName = "Sync Servers",
        .modelType = 1,
        .emptyError = "no server sync data was loaded",
        .path = std::string(api::kServersSyncPath),
        .document = velka::sync::serversDocument(),
        .serverAnswer = true,
        .success = message::serverSyncSuccess,
    };
    return runInventorySync(syncer_, inventory, options, args);
  }
  InventoryOptions options;
};

constexpr const char* kLong = R"(Sync your server inventory directly to your Velka Corvane workspace.

The command transfers your server inventories to the workspace: servers that do not exist yet
are added, existing ones are updated.

Give the inventory files as arguments:

	velka sync servers my_servers.json my_other_servers.json

or pipe them to the command:

	cat my_servers.json my_other_servers.json | velka sync servers

An example input document:

{
  "servers": [
    {
      "host_name": "web-01",
      "fqdn": "web-01.example.com",
      "assigned_id": "srv-0001",
      "description": "Front web server",
      "cpu_count": 4,
      "cpu_name": "Intel(R) Xeon(R) Gold 6230",
      "ram_allocated_gb": 16,
      "ram_used_gb": 9.5,
      "storage_allocated_gb": 200,
      "storage_used_gb": 120,
      "operating_system": "Debian",
      "operating_system_version": "12",
      "ip_addresses": ["10.0.0.11", "fe80::1"],
      "role": "web",
      "zone": "dmz",
      "virtual": true,
      "cluster": {"host_name": "esx-cluster-a"},
      "environment": {"name": "Production"},
      "process_stats": [
        {"name": "nginx", "user": "www-data", "pid": 1200, "memory_used_mb": 35.5}
      ],
      "custom_fields": {"owner": "Team Shop", "cost": 1200}
    }
  ]
}

You can also include any other arbitrary fields in the key "custom_fields".
If the command is used interactively, then it will prompt to create any missing
custom fields.
If the data is piped to the command, then all of the missing custom fields will
be created silently.)";

}  // namespace

cli::Command newServersCmd(cli::Syncer& syncer) {
  auto cmder = std::make_shared<ServersCmd>(syncer);
  cli::Params params;
  params.use = "servers [FILE...]";
  params.shortText = "Sync your servers directly to the Velka Corvane API";
  params.longText = kLong;
  params.annotations.guide = "sync-servers.html#how-do-i-sync-my-servers";
  params.args = cli::AbsFile;
  params.flags = [cmder](cli::FlagSet& flags) {
    flags.boolVar(cmder->options.printJSON, "to-json", "", false, "Print sync result as JSON output");
  };
  return cli::newCommand(cmder, std::move(params));
}

}  // namespace velka::cmd::sync
