#pragma once
// The built-in semgrep rule files, compiled into the binary.

#include <string_view>
#include <vector>

namespace velka::code {

struct RuleFile {
  std::string_view name;     // "detect_ips.yml"
  std::string_view content;  // the YAML text
};

/// The 19 built-in rule files in file-name order.
const std::vector<RuleFile>& builtinRules();

}  // namespace velka::code
