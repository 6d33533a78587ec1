#pragma once
// What zonerake gathers from its inputs: the address and alias records of every name, and the
// warnings and errors met on the way (each tied to a file and, where known, a line).
//
// Estates run to millions of records, so a record is a few fixed-size fields and its names live
// in one arena of fixed blocks (never copied as it grows); only the records that can matter are
// kept at all (addresses in the networks asked about, and every alias).

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zonerake/networks.h"

namespace velka::zonerake {

/// A name in the arena: offset and length.
struct NameRef {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

/// An A or AAAA record (address set) or a CNAME record (target set). Names are absolute, in
/// lower case, in presentation form ("www.example.org.", "caf\233.example.org."). 32 bytes: the
/// address and the target share their place.
struct Record {
  NameRef owner;
  /// Index of the record's file in ZoneData::files.
  std::uint32_t file = 0;
  bool alias = false;

  Address address() const {
    Address a;
    if (!alias) {
      a.bytes = value_;
      a.v4 = v4_;
    }
    return a;
  }
  void setAddress(const Address& a) {
    alias = false;
    value_ = a.bytes;
    v4_ = a.v4;
  }
  NameRef target() const {
    NameRef t;
    if (alias) std::memcpy(&t, value_.data(), sizeof t);
    return t;
  }
  void setTarget(NameRef t) {
    alias = true;
    value_ = {};
    std::memcpy(value_.data(), &t, sizeof t);
  }

 private:
  bool v4_ = false;
  // The address's bytes, or the target's place in the arena.
  std::array<std::uint8_t, 16> value_{};
};

/// A warning or an error: the file it concerns, the line (0 when none) and the text.
struct Message {
  std::string file;
  int line = 0;
  std::string text;
};

/// Names stored back to back in blocks of 1 MiB that never move.
class NameArena {
 public:
  NameRef add(std::string_view name);
  std::string_view view(NameRef ref) const {
    return {blocks_[ref.offset >> kShift].get() + (ref.offset & kMask), ref.size};
  }

 private:
  static constexpr std::uint32_t kShift = 20;
  static constexpr std::uint32_t kBlock = 1u << kShift;
  static constexpr std::uint32_t kMask = kBlock - 1;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::uint32_t used_ = kBlock;  // in the last block
};

struct ZoneData {
  std::deque<Record> records;
  NameArena names;
  /// The files records came from (each once per reading).
  std::vector<std::string> files;
  std::vector<Message> warnings;
  std::vector<Message> errors;
  /// Zone files that were opened and read to their end (some of their lines may have failed).
  int filesRead = 0;
  /// When not empty, address records outside these networks are not kept (they cannot be
  /// part of any answer).
  std::vector<Network> keepOnly;

  std::string_view owner(const Record& r) const { return names.view(r.owner); }
  std::string_view target(const Record& r) const { return names.view(r.target()); }
};

}  // namespace velka::zonerake
