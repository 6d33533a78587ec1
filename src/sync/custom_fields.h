#pragma once
// Creating the custom fields that an inventory uses and the workspace lacks.

#include <map>
#include <string>

#include "base/error.h"

namespace velka::cli {
class Syncer;
}

namespace velka::sync {

/// Custom field name to the JSON text of a sample value (which decides the field's type).
using FieldSamples = std::map<std::string, std::string>;

/// The names of `samples` that are not in `existing`, in name order.
std::vector<std::string> missingFields(const FieldSamples& samples, const std::vector<std::string>& existing);

/// Creates the custom fields of model type `modelType` (api::FieldsModelType) that the
/// workspace lacks: lists the existing ones; when the command's input is interactive asks which
/// of the missing ones to create (multi-select), otherwise takes them all; creates the chosen
/// ones concurrently, one task per field, with the category "Other" (a field whose sample is
/// null is skipped). Every creation runs to its end; gives the first error (a listing failure,
/// a refused prompt, a creation failure such as "unexpected type ..." for a list sample).
Status syncMissing(cli::Syncer& syncer, int modelType, const FieldSamples& samples);

}  // namespace velka::sync
