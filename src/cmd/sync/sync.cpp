#include "cmd/sync/sync.h"

#include "cmd/sync/apps/apps.h"
#include "cmd/sync/dbs/dbs.h"
#include "cmd/sync/nmap/nmap.h"
#include "cmd/sync/servers/servers.h"
#include "cmd/sync/vsphere/vsphere.h"

namespace velka::cmd {

cli::Command newSyncCmd(cli::Syncer& syncer) {
  cli::Params params;
  params.use = "sync [TYPE]";
  params.shortText = "Collect information about your systems and sync directly to Velka Corvane API";
  params.longText =
      "Collect information about your systems and sync directly to Velka Corvane API.\n\n"
      "The sync command can sync your current inventory of applications, servers or databases with\n"
      "the Velka Corvane workspace.\n\n"
      "For example to sync your applications you can run:\n\n"
      "velka sync apps\n\n"
      "The command will add any applications that don't exist in Velka Corvane and if they do exist\n"
      "their properties will be updated. It will match existing applications based on their name.";
  params.annotations.guide = "sync-servers.html";
  params.children.push_back(sync::newAppsCmd(syncer));
  params.children.push_back(sync::newDbsCmd(syncer));
  params.children.push_back(sync::newNmapCmd(syncer));
  params.children.push_back(sync::newServersCmd(syncer));
  params.children.push_back(sync::newVsphereCmd(syncer));
  return cli::newGroupCommand(std::move(params));
}

}  // namespace velka::cmd
