#pragma once
// The configuration flags on the command framework's flag sets.

#include "cli/flags.h"
#include "config/config.h"

namespace velka::cmd {

/// Declares the configuration flags (--velka-url ... --vsphere-insecure) on `flags`, the root's
/// persistent flag set.
void addConfigFlags(cli::FlagSet& flags);

/// The configuration's view of a command's full flag set: which configuration flags the user
/// gave, for Config::load.
class ConfigFlags : public config::FlagSet {
 public:
  explicit ConfigFlags(cli::FlagSet& flags) : flags_(flags) {}
  void addText(std::string_view name, std::string_view defaultValue, std::string_view help) override;
  void addBool(std::string_view name, bool defaultValue, std::string_view help) override;
  void visitChanged(const std::function<void(std::string_view, std::string_view)>& fn) const override;

 private:
  cli::FlagSet& flags_;
};

}  // namespace velka::cmd
