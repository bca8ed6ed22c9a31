// Station databases for the demo, the tests and the benchmarks: a fresh Firebird file holding the
// desktop application's base schema at version 0 (and the demo data), built and queried with
// isql through the embedded engine.
#pragma once

#include <string>

namespace stationdb {

/// Creates the database file native_path (which must not exist) with the embedded engine:
/// page size 8192, default character set WIN1250, dialect 3. Loads db/schema/base_v0.sql and,
/// with with_demo_data, db/schema/demo_data.sql. Throws std::runtime_error holding isql's
/// output when a statement fails.
void CreateStationDatabase(const std::string& native_path, bool with_demo_data);

/// Runs statements (each ended by ";") on the database file native_path over a UTF8
/// connection, commits, and gives isql's output. Throws std::runtime_error holding the output
/// when a statement fails.
std::string RunIsql(const std::string& native_path, const std::string& statements);

}  // namespace stationdb
