#pragma once
// The networks of `--oldip`: CIDR ranges or single addresses, IPv4 and IPv6.
//
// Several networks come joined by ',' (the form the discovery command passes) or by ':' (the
// older form). Because IPv6 addresses contain colons themselves, a ':'-joined list is split at
// the colons that leave every piece a valid network: "10.0.0.0/8:2001:db8::/32:192.0.2.7" is
// 10.0.0.0/8, 2001:db8::/32 and 192.0.2.7/32. A list that splits in more than one way
// ("2001:db8::1:2001:db8::2" is 2001:db8::1 and 2001:db8::2, or 2001:db8::1:2001 and db8::2)
// is refused rather than guessed; blanks around the pieces are ignored.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velka::zonerake {

/// An IP address in the 16-byte form (IPv4 as IPv4-mapped IPv6).
struct Address {
  std::array<std::uint8_t, 16> bytes{};
  bool v4 = false;

  /// The address in its usual text form ("10.0.0.1", "2001:db8::1").
  std::string text() const;
};

/// A network: its first address and prefix length (counted within the family: 0-32 for IPv4,
/// 0-128 for IPv6).
struct Network {
  Address base;
  int prefix = 0;

  bool contains(const Address& address) const;
  /// "10.0.0.0/8", "2001:db8::/32".
  std::string text() const;
};

/// An address from text; false when the text is not one (zones and leading zeros refused).
bool parseAddress(std::string_view text, Address& out);

/// One network: "A.B.C.D", "A.B.C.D/N", an IPv6 address, or one with "/N". Host bits are
/// cleared. The error "invalid network: TEXT".
Result<Network> parseNetwork(std::string_view text);

/// Every network of a ','- or ':'-joined list, as described above; empty pieces are skipped.
/// The error names the first piece that is no network, or the ':'-list with several readings.
Result<std::vector<Network>> parseNetworkList(std::string_view text);

}  // namespace velka::zonerake
