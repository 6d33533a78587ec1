#pragma once
// The run shared by `sync apps`, `sync servers` and `sync dbs`: read the inventory documents of
// every source, create the missing custom fields, send all records in one request, report.

#include <cstddef>
#include <functional>
#include <string>

#include "cli/command.h"
#include "sync/payload.h"

namespace velka::cmd::sync {

/// What sets the three inventory commands apart.
struct Inventory {
  /// Title of the command's step ("Sync Apps").
  std::string stepName;
  /// api::FieldsModelType of the records' custom fields.
  int modelType = 0;
  /// The error when no source gave any record ("no apps sync data was loaded").
  std::string emptyError;
  /// The sync endpoint ("apps/sync").
  std::string path;
  /// The documents' member and record type.
  velka::sync::DocumentKind document;
  /// The answer's elements are Server records (written with the record's members only);
  /// otherwise they are untyped values (written with their members in name order).
  bool serverAnswer = false;
  /// The success message for the number of entries (message catalogue).
  std::function<std::string(std::size_t)> success;
};

/// Options of an inventory command.
struct InventoryOptions {
  bool printJSON = false;  // --to-json
};

/// The run of an inventory command on the file arguments (standard input when there are none).
Status runInventorySync(cli::Syncer& syncer, const Inventory& inventory, const InventoryOptions& options,
                        const cli::Args& files);

/// Reads the sources with the multi-source reader and joins their records in the order the
/// sources finish. A source that fails is reported on `step` by its name ("Could not process
/// sync data from %s") and logged, and the others go on; fails with `inventory.emptyError`
/// when no record at all was loaded.
Result<velka::sync::Payload> loadPayload(cli::Syncer& syncer, const Inventory& inventory, const cli::Args& files);

/// Reads the answer of a sync request and reports it: with --to-json its records as indented
/// JSON on `step` (Server records, or untyped values with their members in name order), else
/// the success message for their number on the command's output. Stops the shared spinner
/// before showing anything.
Status reportAnswer(cli::Syncer& syncer, console::Step& step, io::Input& answer, const Inventory& inventory,
                    const InventoryOptions& options);

/// The spinner label while a sync runs.
inline constexpr std::string_view kSyncInProgress = "Sync in progress...";

/// Starts the shared spinner and stops it again however the scope ends.
class SpinnerScope {
 public:
  explicit SpinnerScope(std::string_view label);
  ~SpinnerScope();
  SpinnerScope(const SpinnerScope&) = delete;
  SpinnerScope& operator=(const SpinnerScope&) = delete;
};

/// The sources of a run: the files, or the command's input when there are none.
std::vector<std::shared_ptr<io::Input>> inputReaders(cli::Syncer& syncer, const cli::Args& files);

}  // namespace velka::cmd::sync
