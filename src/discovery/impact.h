#pragma once
// Running the zone analyser `zonerake impact`: the arguments of one run, the executable's
// location, and its JSON answer.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velka::discovery {

/// The arguments of one `zonerake impact` run.
struct ImpactConfig {
  bool hidden = false;
  bool useDefault = false;
  std::vector<std::string> files;
  std::string dir;
  std::string ipFile;
  std::string cloud;
  std::vector<std::string> oldIP;
  std::string newIP;
  std::string bind;
};

/// The configuration as a JSON object (the log field "zonerake-config").
nlohmann::ordered_json impactConfigJson(const ImpactConfig& config);

/// "impact", "--output", "json", then for the members that are set, in this order:
/// "--files-from" and "-" (the files are written to the analyser's standard input, one per
/// NUL-terminated entry: no limit on their number, any byte but NUL in a path), "--dir",
/// "--hidden", "--ipfile", "--cloud", "--oldip" and the networks joined by "," (an IPv6 address
/// holds ':' itself), "--newip", "--default", "--bind".
std::vector<std::string> impactArguments(const ImpactConfig& config);

/// What impactArguments() sends on standard input: every file followed by a NUL byte.
std::string impactInput(const ImpactConfig& config);

/// Longest a `zonerake` run may take before it is ended.
inline constexpr std::chrono::minutes kImpactTimeout{30};

/// The outcome of running the analyser.
struct AnalyserOutcome {
  int exitStatus = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

/// Runs the executable at `path` with `args`, `input` on its standard input, and collects its
/// output. The child ends with this process (also when this one is killed) and is ended when
/// the interrupt handler runs; past `timeout` it is killed and the run fails with "zonerake: no
/// answer within DURATION; ended".
Result<AnalyserOutcome> runAnalyser(const std::string& path, const std::vector<std::string>& args,
                                    const std::string& input, std::chrono::milliseconds timeout);

struct ImpactResult {
  std::string fqdn;
  std::string oldIP;  // empty or a valid address
  std::string newIP;  // empty or a valid address
  std::string file;
};

struct ImpactResponse {
  std::string date;
  std::string version;
  /// The "arguments" object as its compact JSON text.
  std::string arguments;
  std::vector<ImpactResult> results;
  std::vector<std::map<std::string, std::string>> warnings;
  std::vector<std::map<std::string, std::string>> errors;
};

/// The answer of `zonerake impact --output json` (member names matched without regard to
/// case). nullopt for the JSON null; the error of a text that is not that JSON, of a member of
/// the wrong type, or of an "old_ip"/"new_ip" that is neither empty nor an IP address.
Result<std::optional<ImpactResponse>> decodeImpactResponse(std::string_view json);

/// Where `zonerake` is run from: found on the search path, else beside this program's own
/// executable (where it is installed with it). The search-path error when neither has it.
Result<std::string> locateZonerake();

/// Runs `zonerake` with impactArguments(config) and decodes its standard output. A non-zero
/// exit gives "zonerake: abnormal termination: STDERR"; failures to start it and decoding
/// errors are given as they are.
Result<std::optional<ImpactResponse>> impact(const ImpactConfig& config,
                                             std::chrono::milliseconds timeout = kImpactTimeout);

}  // namespace velka::discovery
