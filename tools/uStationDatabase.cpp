#include "tools/uStationDatabase.h"

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>

#include <fstream>
#include <stdexcept>

#include "db/uFBParams.h"

namespace stationdb {

namespace {

constexpr const char* kIsql = "/usr/bin/isql-fb";
constexpr const char* kSchemaDir = TAVRIX_SCHEMA_DIR;

/// Runs isql on the script and gives what it printed; standard error is merged into the
/// output so that a failure carries the engine's message. The scripts are UTF-8, hence the
/// UTF8 connection: the engine converts to the database's WIN1250.
std::string RunScript(const std::string& script) {
  Poco::TemporaryFile script_file;
  {
    std::ofstream file(script_file.path(), std::ios::binary);
    file << "SET NAMES UTF8;\nSET SQL DIALECT 3;\n" << script;
    if (!file) throw std::runtime_error("cannot write " + script_file.path());
  }
  Poco::Pipe output;
  Poco::ProcessHandle isql = Poco::Process::launch(kIsql, {"-q", "-b", "-i", script_file.path()},
                                                   nullptr, &output, &output);
  Poco::PipeInputStream stream(output);
  std::string text;
  Poco::StreamCopier::copyToString(stream, text);
  const int exit_code = isql.wait();
  if (exit_code != 0) {
    throw std::runtime_error("isql failed with exit code " + std::to_string(exit_code) + ":\n" +
                             text);
  }
  return text;
}

}  // namespace

void CreateStationDatabase(const std::string& native_path, bool with_demo_data) {
  const std::string schema_dir = kSchemaDir;
  std::string script = "CREATE DATABASE " + QuotedLiteral(native_path) +
                       " USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1250;\n" + "INPUT " +
                       QuotedLiteral(schema_dir + "/base_v0.sql") + ";\n";
  if (with_demo_data) script += "INPUT " + QuotedLiteral(schema_dir + "/demo_data.sql") + ";\n";
  RunScript(script + "COMMIT;\n");
}

std::string RunIsql(const std::string& native_path, const std::string& statements) {
  return RunScript("CONNECT " + QuotedLiteral(native_path) + " USER 'SYSDBA';\n" + statements +
                   "\nCOMMIT;\n");
}

}  // namespace stationdb
