#include "cmd/sync/apps/apps.h"

#include "api/services.h"
#include "cmd/sync/inventory.h"
#include "message/catalogue.h"
#include "sync/documents.h"

namespace velka::cmd::sync {

namespace {

class AppsCmd : public cli::SyncerCmder<> {
 public:
  using SyncerCmder::SyncerCmder;
  Status run(cli::Command&, const cli::Args& args) override {
    Inventory inventory{
        .stepName = "Sync Apps",
        .modelType = 0,
        .emptyError = "no apps sync data was loaded",
        .path = std::string(api::kAppsSyncPath),
        .document = velka::sync::appsDocument(),
        .serverAnswer = false,
        .success = message::applicationSyncSuccess,
    };
    return runInventorySync(syncer_, inventory, options, args);
  }
  InventoryOptions options;
};

constexpr const char* kLong = R"(Sync your application inventory directly to your Velka Corvane workspace.

The command transfers your application inventories to the workspace: applications that do not
exist yet are added, existing ones (matched by name) are updated.

Give the inventory files as arguments:

	velka sync apps my_apps.json my_other_apps.json

or pipe them to the command:

	cat my_apps.json my_other_apps.json | velka sync apps

An example input document:

{
  "apps": [
    {
      "name": "Webshop",
      "description": "Customer facing web shop",
      "total_users": 1200,
      "revenue": 2500000,
      "annual_hosting_costs": 12000,
      "annual_staff_costs": 90000,
      "uptime_requirements": "99.9%",
      "data_sensitivity": "High",
      "frequency_of_deployments": "Weekly",
      "pii": true,
      "legal_holds": false,
      "cots": false,
      "source_code_controlled": true,
      "continuous_delivery": true,
      "business_continuity_plan": true,
      "can_run_on_linux": true,
      "end_of_support_date": "2030-12-31",
      "environment": {"name": "Production"},
      "tags": ["shop", "public"],
      "source_code_location": ["https://git.example.com/shop"],
      "urls": [{"url": "https://shop.example.com"}],
      "custom_fields": {"owner": "Team Shop"}
    }
  ]
})";

}  // namespace

cli::Command newAppsCmd(cli::Syncer& syncer) {
  auto cmder = std::make_shared<AppsCmd>(syncer);
  cli::Params params;
  params.use = "apps [FILE...]";
  params.aliases = {"applications"};
  params.shortText = "Sync your applications directly to the Velka Corvane API";
  params.longText = kLong;
  params.annotations.guide = "sync-servers.html#sync-your-applications";
  params.args = cli::AbsFile;
  params.flags = [cmder](cli::FlagSet& flags) {
    flags.boolVar(cmder->options.printJSON, "to-json", "", false, "Print sync result as JSON output");
  };
  return cli::newCommand(cmder, std::move(params));
}

}  // namespace velka::cmd::sync
