#pragma once
// Semantic versions (the program's own version and released versions) and the build's
// version facts.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace velka::version {

/// A parsed semantic version: numeric segments (at least three), an optional pre-release part
/// and optional build metadata.
class Version {
 public:
  /// Parses "v1.2.3", "1.2", "3.9.3-rc1", "1.0.0+build.5": an optional leading v, one or more
  /// numeric segments (missing ones count as 0), "-pre-release", "+metadata". Fails with
  /// "malformed version: %s".
  static Result<Version> parse(std::string_view text);

  /// Strictly lower by semantic-version precedence (numeric segments in order, then a
  /// pre-release is lower than the release; metadata is ignored).
  bool lessThan(const Version& other) const { return compare(other) < 0; }
  /// Same precedence.
  bool equal(const Version& other) const { return compare(other) == 0; }
  /// <0, 0, >0.
  int compare(const Version& other) const;
  /// Segments joined by dots, then "-pre" and "+meta" when present; no leading v.
  std::string string() const;

  const std::vector<std::uint64_t>& segments() const { return segments_; }
  const std::string& prerelease() const { return pre_; }
  const std::string& metadata() const { return meta_; }

 private:
  std::vector<std::uint64_t> segments_;
  std::string pre_;
  std::string meta_;
};

/// Version::parse (the conventional name).
inline Result<Version> NewVersion(std::string_view text) { return Version::parse(text); }

/// Absent values are equal to each other and unequal to any present one.
bool equal(const std::optional<Version>& a, const std::optional<Version>& b);

/// JSON: the string() text as a JSON string; reading parses a JSON string (a non-string or a
/// malformed version throws nlohmann::json::other_error from from_json).
void to_json(nlohmann::json& j, const Version& v);
void from_json(const nlohmann::json& j, Version& v);
/// The JSON text of the version ("\"1.2.3\"").
std::string marshalJSON(const Version& v);
/// Reads a JSON string holding a version; errors for other JSON or malformed versions.
Result<Version> unmarshalJSON(std::string_view json);

/// The build's version text (build setting), such as "v3.9.3" or "v0.1.0-dev".
std::string_view text();
/// Whether `versionText` marks a development build (ends in "-dev" or "-dirty").
bool isDevelopmentText(std::string_view versionText);
/// Whether this is a development build (no telemetry, no update check). Computed once.
bool isDevelopmentBuild();

}  // namespace velka::version
