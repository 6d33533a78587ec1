#pragma once
// The inventory documents of the three document-driven sync commands: which member holds the
// records and how a record is checked and encoded (api records, optional-member rules).

#include "sync/payload.h"

namespace velka::sync {

/// {"apps": [App...]}
DocumentKind appsDocument();
/// {"servers": [Server...]}
DocumentKind serversDocument();
/// {"database_instances": [DatabaseInstance...]}
DocumentKind databasesDocument();

}  // namespace velka::sync
