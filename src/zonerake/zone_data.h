#pragma once
// What zonerake gathers from its inputs: the address and alias records of every name, and the
// warnings and errors met on the way (each tied to a file and, where known, a line).

#include <cstdint>
#include <string>
#include <vector>

#include "zonerake/networks.h"

namespace velka::zonerake {

/// An A or AAAA record (address set) or a CNAME record (target set). Names are absolute, in
/// lower case, with the final dot ("www.example.org.").
struct Record {
  std::string owner;
  bool alias = false;
  Address address;
  std::string target;
  /// Index of the record's file in ZoneData::files.
  std::uint32_t file = 0;
};

/// A warning or an error: the file it concerns, the line (0 when none) and the text.
struct Message {
  std::string file;
  int line = 0;
  std::string text;
};

struct ZoneData {
  std::vector<Record> records;
  /// The files records came from (each once per reading).
  std::vector<std::string> files;
  std::vector<Message> warnings;
  std::vector<Message> errors;
  /// Zone files that were opened and read to their end (some of their lines may have failed).
  int filesRead = 0;
};

}  // namespace velka::zonerake
