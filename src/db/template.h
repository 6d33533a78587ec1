#pragma once
// The databases.yaml template that `analyze db init` writes.

#include <string>

#include "base/error.h"

namespace velka::db {

/// A comment block (pointing to `guide`) and one commented example entry per engine (Oracle,
/// MS SQL, Postgres, MySQL) under `databases`, as the YAML writer emits it; read back before
/// it is given out.
Result<std::string> databasesTemplate(const std::string& guide);

}  // namespace velka::db
