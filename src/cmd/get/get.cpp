#include "cmd/get/get.h"

#include "cmd/get/vsphere/vsphere.h"

namespace velka::cmd {

cli::Command newGetCmd(cli::Syncer& syncer) {
  cli::Params params;
  params.use = "get [TYPE]";
  params.shortText = "Retrieve information from various external resources and APIs";
  params.longText =
      "You can use this command to retrieve data from various external \nresources and APIs. Currently, it supports "
      "retrieving information \nfrom vSphere vCenter versions 5.0 and above.";
  params.children.push_back(get::newVsphereCmd(syncer));
  return cli::newGroupCommand(std::move(params));
}

}  // namespace velka::cmd
