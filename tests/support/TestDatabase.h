// The Firebird client library and embedded databases for tests.
#pragma once

#include <memory>
#include <string>

#include "db/dm_Firebird.h"

namespace testsupport {

/// The Firebird client library of this computer; throws std::runtime_error when there is none.
std::string ClientLibrary();

/// A database module with slot 0 open on the file `path` through the embedded engine, its pool
/// bound to `pool_bound` attachments (the server library sets kRequestPoolBound for the request
/// handlers); throws std::runtime_error with the module's error text when it cannot be opened.
std::unique_ptr<TFirebird> OpenEmbedded(const std::string& path, int pool_bound = 1);

}  // namespace testsupport
