/*
 * Opens a database file for a test with the first client library found among the platform's usual
 * paths.
 */
#include "tests/support/TestDatabase.h"

#include <Poco/File.h>

#include <stdexcept>

#include "platform/uPlatform.h"

namespace testsupport {

std::string ClientLibrary() {
  for (const std::string& path : platform::DefaultFirebirdClientPaths()) {
    if (Poco::File(path).exists()) return path;
  }
  throw std::runtime_error("no Firebird client library on this computer");
}

std::unique_ptr<TFirebird> OpenEmbedded(const std::string& path, int pool_bound) {
  auto firebird = std::make_unique<TFirebird>();
  firebird->SetPoolOptions({.bound = pool_bound});
  firebird->SetFBLibrary(ClientLibrary());
  firebird->SetProtocol("firebirdd-2.5");
  // Failure is reported by a non-zero result; turning it into an exception means callers receive
  // only a module whose database is open.
  if (firebird->OpenDatabase(path) != 0) {
    throw std::runtime_error("cannot open " + path + ": " + firebird->LastErr());
  }
  return firebird;
}

}  // namespace testsupport
