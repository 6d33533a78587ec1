#include "cmd/sync/dbs/dbs.h"

#include "api/services.h"
#include "cmd/sync/inventory.h"
#include "message/catalogue.h"
#include "sync/documents.h"

namespace velka::cmd::sync {

namespace {

class DbsCmd : public cli::SyncerCmder<> {
 public:
  using SyncerCmder::SyncerCmder;
  Status run(cli::Command&, const cli::Args& args) override {
    Inventory inventory{
        .stepName = "Sync Databases",
        .modelType = 2,
        .emptyError = "no database sync data was loaded",
        .path = std::string(api::kDatabasesSyncPath),
        .document = velka::sync::databasesDocument(),
        .serverAnswer = false,
        .success = message::databaseSyncSuccess,
    };
    return runInventorySync(syncer_, inventory, options, args);
  }
  InventoryOptions options;
};

constexpr const char* kLong = R"(Sync your database inventory directly to your Velka Corvane workspace.

The command transfers your database inventories to the workspace: database instances that do
not exist yet are added, existing ones are updated.

Give the inventory files as arguments:

	velka sync dbs my_databases.json my_other_databases.json

or pipe them to the command:

	cat my_databases.json my_other_databases.json | velka sync dbs

An example input document:

{
  "database_instances": [
    {
      "name": "orders-db",
      "description": "Orders of the web shop",
      "database_path": "/var/lib/postgresql/15/main",
      "database_size_mb": 20480,
      "environment": {"name": "Production"},
      "custom_fields": {"engine": "PostgreSQL"}
    }
  ]
})";

}  // namespace

cli::Command newDbsCmd(cli::Syncer& syncer) {
  auto cmder = std::make_shared<DbsCmd>(syncer);
  cli::Params params;
  params.use = "dbs [FILE...]";
  params.aliases = {"databases"};
  params.shortText = "Sync your databases directly to the Velka Corvane API";
  params.longText = kLong;
  params.annotations.guide = "sync-servers.html#sync-your-database-instances";
  params.args = cli::AbsFile;
  params.flags = [cmder](cli::FlagSet& flags) {
    flags.boolVar(cmder->options.printJSON, "to-json", "", false, "Print sync result as JSON output");
  };
  return cli::newCommand(cmder, std::move(params));
}

}  // namespace velka::cmd::sync
