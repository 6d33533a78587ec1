#pragma once
// What the three vSphere commands share: the connection settings taken from the configuration
// and the log line of the section `vsphere` with its secret masked.

#include "vsphere/client.h"

namespace velka::config {
class Config;
}

namespace velka::cmd::vsphere {

/// The settings of the configuration section `vsphere`.
velka::vsphere::Settings settingsFrom(const config::Config& config);

/// Logs the section `vsphere` with the password masked: at info level "Loaded vSphere config
/// data" with the field `vsphere-config`, or at error level "Failed to load vSphere config
/// data" with the error.
void logSettings(config::Config& config);

}  // namespace velka::cmd::vsphere
