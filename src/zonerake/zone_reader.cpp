#include "zonerake/zone_reader.h"

// ldns defines bool, true and false as macros unless stdbool.h came first.
#include <stdbool.h>  // NOLINT
#include <ldns/ldns.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "base/util.h"

namespace velka::zonerake {

namespace {

namespace stdfs = std::filesystem;

// The origin of a file that names none: records are read relative to it and re-rooted under
// the guessed origin once the whole file is read (when it is known whether a SOA names it).
constexpr std::string_view kStandIn = "zonerake-origin.invalid.";

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string absoluteName(std::string_view name) {
  std::string out(name);
  if (out.empty() || out.back() != '.') out.push_back('.');
  return out;
}

std::string nameText(const ldns_rdf* rdf) {
  char* s = ldns_rdf2str(rdf);
  if (s == nullptr) return {};
  std::string out = lower(s);
  std::free(s);
  return out;
}

// The parsing state of one file: its origin, default TTL and last owner, as ldns keeps them.
struct FileState {
  std::string path;
  std::uint32_t file = 0;  // index in ZoneData::files
  std::string includeBase;
  ldns_rdf* origin = nullptr;
  ldns_rdf* prev = nullptr;
  std::uint32_t ttl = 3600;
  int errors = 0;
  int depth = 0;
  // The owner of the first record when it is a SOA with an absolute name.
  std::string soaOwner;
  bool sawRecord = false;

  FileState() = default;
  FileState(const FileState&) = delete;
  FileState& operator=(const FileState&) = delete;
  ~FileState() {
    if (origin != nullptr) ldns_rdf_deep_free(origin);
    if (prev != nullptr) ldns_rdf_deep_free(prev);
  }
  void setOrigin(ldns_rdf* next) {
    if (origin != nullptr) ldns_rdf_deep_free(origin);
    origin = next;
  }
};

void readText(std::string_view text, FileState& state, ZoneData& data);

bool addError(FileState& state, ZoneData& data, int line, std::string text) {
  data.errors.push_back(Message{state.path, line, std::move(text)});
  if (++state.errors < kMaxErrorsPerFile) return true;
  data.errors.push_back(Message{state.path, line, "too many errors; the rest of the file is skipped"});
  return false;
}

void keepRecord(ldns_rr* rr, FileState& state, ZoneData& data) {
  // A number, not the enumeration: ldns gives the type of a "TYPEnnn" record as written, which
  // may lie outside every value the enumeration can hold.
  const long type = ldns_rr_get_type(rr);
  if (!state.sawRecord) {
    state.sawRecord = true;
    if (type == LDNS_RR_TYPE_SOA) state.soaOwner = nameText(ldns_rr_owner(rr));
  }
  if (type != LDNS_RR_TYPE_A && type != LDNS_RR_TYPE_AAAA && type != LDNS_RR_TYPE_CNAME) return;
  if (ldns_rr_rd_count(rr) < 1) return;
  const ldns_rdf* rdf = ldns_rr_rdf(rr, 0);
  Record record;
  record.owner = nameText(ldns_rr_owner(rr));
  // ldns can hand on a record whose owner it could not make (a name too long once the origin
  // is appended); with no name it says nothing about any host.
  if (record.owner.empty()) return;
  record.file = state.file;
  if (type == LDNS_RR_TYPE_CNAME) {
    record.alias = true;
    record.target = nameText(rdf);
    if (record.target.empty()) return;  // the same for a target ldns could not make
  } else if (type == LDNS_RR_TYPE_A && ldns_rdf_size(rdf) == 4) {
    std::memcpy(record.address.bytes.data() + 12, ldns_rdf_data(rdf), 4);
    record.address.bytes[10] = record.address.bytes[11] = 0xff;
    record.address.v4 = true;
  } else if (type == LDNS_RR_TYPE_AAAA && ldns_rdf_size(rdf) == 16) {
    std::memcpy(record.address.bytes.data(), ldns_rdf_data(rdf), 16);
  } else {
    return;
  }
  data.records.push_back(std::move(record));
}

// Records of a run of lines without directives of ours. False once the file is abandoned.
bool readRecords(std::string_view text, int firstLine, FileState& state, ZoneData& data) {
  if (text.empty()) return true;
  FILE* fp = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (fp == nullptr) return addError(state, data, firstLine, fmt::format("cannot read: {}", std::strerror(errno)));
  int line = firstLine - 1;
  bool going = true;
  while (going && !std::feof(fp)) {
    ldns_rr* rr = nullptr;
    const ldns_status s = ldns_rr_new_frm_fp_l(&rr, fp, &state.ttl, &state.origin, &state.prev, &line);
    if (s == LDNS_STATUS_OK) {
      if (rr != nullptr) keepRecord(rr, state, data);
      ldns_rr_free(rr);
      continue;
    }
    if (rr != nullptr) ldns_rr_free(rr);
    if (s == LDNS_STATUS_SYNTAX_EMPTY || s == LDNS_STATUS_SYNTAX_TTL || s == LDNS_STATUS_SYNTAX_ORIGIN) continue;
    // Nothing left to read after a final comment or blank line.
    if (s == LDNS_STATUS_SYNTAX_ERR && std::feof(fp)) break;
    going = addError(state, data, line, ldns_get_errorstr_by_id(s));
  }
  std::fclose(fp);
  return going;
}

// The words of a directive line, up to a comment; a quoted word loses its quotes.
std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] == ';') break;
    std::string word;
    if (line[i] == '"') {
      const std::size_t close = line.find('"', i + 1);
      word = std::string(line.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1));
      i = close == std::string_view::npos ? line.size() : close + 1;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != ';') word.push_back(line[i++]);
    }
    out.push_back(std::move(word));
  }
  return out;
}

// A name of a directive: absolute as it is, relative ones under the current origin.
ldns_rdf* directiveName(const std::string& name, const FileState& state) {
  ldns_rdf* rdf = ldns_dname_new_frm_str(name.c_str());
  if (rdf == nullptr) return nullptr;
  if (!ldns_dname_str_absolute(name.c_str()) && state.origin != nullptr &&
      ldns_dname_cat(rdf, state.origin) != LDNS_STATUS_OK) {
    ldns_rdf_deep_free(rdf);
    return nullptr;
  }
  return rdf;
}

// $ORIGIN, $INCLUDE and $GENERATE lines; false once the file is abandoned.
bool directive(std::string_view line, int lineNumber, FileState& state, ZoneData& data) {
  const std::vector<std::string> w = words(line);
  const std::string keyword = w.empty() ? "" : lower(w[0]);
  if (keyword == "$origin") {
    if (w.size() < 2) return addError(state, data, lineNumber, "$ORIGIN without a name");
    ldns_rdf* origin = directiveName(w[1], state);
    if (origin == nullptr) return addError(state, data, lineNumber, fmt::format("invalid $ORIGIN name: {}", w[1]));
    state.setOrigin(origin);
    return true;
  }
  if (keyword == "$generate") {
    data.warnings.push_back(Message{state.path, lineNumber, "$GENERATE is not supported; the line is skipped"});
    return true;
  }
  // $INCLUDE file [origin]
  if (w.size() < 2) return addError(state, data, lineNumber, "$INCLUDE without a file");
  if (state.depth + 1 >= kMaxIncludeDepth)
    return addError(state, data, lineNumber, fmt::format("$INCLUDE {}: nested too deeply", w[1]));
  stdfs::path file(w[1]);
  if (file.is_relative()) {
    const stdfs::path base =
        state.includeBase.empty() ? stdfs::path(state.path).parent_path() : stdfs::path(state.includeBase);
    file = (base / file).lexically_normal();
  }
  auto text = util::readFile(file.string(), kMaxZoneFileBytes);
  if (!text) return addError(state, data, lineNumber, fmt::format("$INCLUDE: {}", text.error().text()));
  FileState included;
  included.path = file.string();
  included.file = static_cast<std::uint32_t>(data.files.size());
  data.files.push_back(included.path);
  included.includeBase = state.includeBase;
  included.ttl = state.ttl;
  included.depth = state.depth + 1;
  included.sawRecord = true;
  if (w.size() >= 3) {
    included.origin = directiveName(w[2], state);
    if (included.origin == nullptr)
      return addError(state, data, lineNumber, fmt::format("invalid $INCLUDE origin: {}", w[2]));
  } else if (state.origin != nullptr) {
    included.origin = ldns_rdf_clone(state.origin);
  }
  readText(*text, included, data);
  ++data.filesRead;
  return true;
}

bool isOurDirective(std::string_view line) {
  if (line.empty() || line[0] != '$') return false;
  for (std::string_view name : {"$ORIGIN", "$INCLUDE", "$GENERATE"}) {
    if (line.size() < name.size()) continue;
    if (lower(std::string(line.substr(0, name.size()))) != lower(std::string(name))) continue;
    if (line.size() == name.size() || line[name.size()] == ' ' || line[name.size()] == '\t') return true;
  }
  return false;
}

void readText(std::string_view text, FileState& state, ZoneData& data) {
  std::string normalised;
  if (text.find('\r') != std::string_view::npos) {
    normalised.reserve(text.size());
    for (char c : text)
      if (c != '\r') normalised.push_back(c);
    text = normalised;
  }
  // Runs of record lines go to ldns in one piece; our directive lines split them.
  std::size_t runStart = 0;
  int runLine = 1, lineNumber = 1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    if (isOurDirective(line)) {
      if (!readRecords(text.substr(runStart, pos - runStart), runLine, state, data)) return;
      if (!directive(line, lineNumber, state, data)) return;
      runStart = next;
      runLine = lineNumber + 1;
    }
    pos = next;
    ++lineNumber;
  }
  readRecords(text.substr(runStart), runLine, state, data);
}

std::string reRooted(const std::string& name, const std::string& origin) {
  if (name == kStandIn) return origin;
  if (name.size() > kStandIn.size() && name.ends_with(kStandIn) && name[name.size() - kStandIn.size() - 1] == '.')
    return name.substr(0, name.size() - kStandIn.size()) + origin;
  return name;
}

}  // namespace

std::string originFromFileName(std::string_view path) {
  std::string name = stdfs::path(path).filename().string();
  if (name.size() > 3 && lower(name.substr(0, 3)) == "db.") name = name.substr(3);
  for (std::string_view suffix : {".zone", ".db", ".dns", ".hosts"}) {
    if (name.size() > suffix.size() && lower(name).ends_with(suffix)) {
      name.resize(name.size() - suffix.size());
      break;
    }
  }
  return absoluteName(lower(name));
}

void readZoneText(std::string_view text, const ZoneSource& source, ZoneData& data) {
  FileState state;
  state.path = source.path;
  state.file = static_cast<std::uint32_t>(data.files.size());
  data.files.push_back(source.path);
  state.includeBase = source.includeBase;
  const bool guessing = source.origin.empty();
  const std::string origin = guessing ? std::string(kStandIn) : absoluteName(source.origin);
  state.origin = ldns_dname_new_frm_str(origin.c_str());
  if (state.origin == nullptr) {
    data.errors.push_back(Message{source.path, 0, fmt::format("invalid zone name: {}", source.origin)});
    return;
  }
  const std::size_t first = data.records.size();
  readText(text, state, data);
  ++data.filesRead;
  if (!guessing) return;

  std::string guess = state.soaOwner;
  if (guess.empty() || guess.ends_with(kStandIn)) guess = originFromFileName(source.path);
  bool used = false;
  for (std::size_t i = first; i < data.records.size(); ++i) {
    Record& r = data.records[i];
    for (std::string* name : {&r.owner, &r.target}) {
      std::string fixed = reRooted(*name, guess);
      if (fixed != *name) {
        *name = std::move(fixed);
        used = true;
      }
    }
  }
  if (used)
    data.warnings.push_back(
        Message{source.path, 0, fmt::format("no $ORIGIN for relative names; they are taken as names under {}", guess)});
}

void readZoneFile(const ZoneSource& source, ZoneData& data) {
  auto text = util::readFile(source.path, kMaxZoneFileBytes);
  if (!text) {
    data.errors.push_back(Message{source.path, 0, text.error().text()});
    return;
  }
  readZoneText(*text, source, data);
}

}  // namespace velka::zonerake
