// upgrade_bench: a whole migration from version 0 on a large station database (embedded engine),
// timed block by block, against a floor measured in the same run: the statements that the
// engine ran, with their values written in, run by isql on a copy of the same database as one
// script with a COMMIT after each. Prints each block's time, both totals and their ratio.
//   upgrade_bench [inspections, default 100000]
// The base gets that many STK inspections and as many emission measurements, all finished, each
// with its job. Both databases run without forced writes, so that the disk's flushes do not hide
// what the engine itself costs.
#include <Poco/File.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/dm_Firebird.h"
#include "platform/uPlatform.h"
#include "upgrade/uUpgradeEngine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kIsql = "/usr/bin/isql-fb";
constexpr const char* kGfix = "/usr/bin/gfix";
constexpr const char* kSchemaDir = TAVRIX_SCHEMA_DIR;
constexpr const char* kDigest = "0123456789ABCDEF0123456789ABCDEF";

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

/// Runs isql on a script file (UTF-8), its rows to /dev/null; gives what it wrote to stderr.
std::string RunIsql(const std::string& script_path) {
  Poco::Pipe errors;
  Poco::ProcessHandle isql = Poco::Process::launch(
      kIsql, {"-q", "-o", "/dev/null", "-i", script_path}, nullptr, nullptr, &errors);
  Poco::PipeInputStream stream(errors);
  std::string text;
  Poco::StreamCopier::copyToString(stream, text);
  isql.wait();
  return text;
}

/// Base schema at version 0, then the inspections, measurements and jobs, in one isql run.
void CreateBase(const std::string& path, int rows, const std::string& script_path) {
  const std::string count = std::to_string(rows);
  std::ofstream script(script_path, std::ios::binary);
  script
      << "SET NAMES UTF8;\nSET SQL DIALECT 3;\nSET BAIL ON;\n"
      << "CREATE DATABASE " << Quoted(path)
      << " USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1250;\n"
      << "INPUT " << Quoted(std::string(kSchemaDir) + "/base_v0.sql") << ";\n"
      << "SET TERM ^;\n"
      << "EXECUTE BLOCK AS DECLARE i INTEGER = 1; DECLARE b TIMESTAMP; DECLARE f TIMESTAMP;\n"
      << "BEGIN WHILE (i <= " << count << ") DO BEGIN\n"
      << "  b = DATEADD(MINUTE, i, TIMESTAMP '2020-01-01 07:00:00');\n"
      << "  f = DATEADD(SECOND, 600 + MOD(i, 3000), b);\n"
      << "  INSERT INTO INSPECTION (ID, PROTOCOLNUMBER, INSPECTIONCODE, BEGINDATE, FINISHDATE,\n"
      << "    FINISHTIME, INSPECTIONSTATUS, TECHNICIANUSER) VALUES (:i, 'STK-' || :i,\n"
      << "    'STK-' || :i, :b, CAST(:f AS DATE), CAST(:f AS TIME), 4, 1);\n"
      << "  INSERT INTO INSPECTIONSME (ID, PROTOCOLNUMBER, BEGINDATE, FINISHDATE, FINISHTIME,\n"
      << "    INSPECTIONSTATUS, TECHNICIANUSER) VALUES (:i, 'SME-' || :i, :b,\n"
      << "    CAST(:f AS DATE), CAST(:f AS TIME), 4, 2);\n"
      << "  INSERT INTO JOBS (ID, SME, TECHNICIAN, PROTOCOLNUMBER, INSPECTIONSTATUS, BEGINDATE,\n"
      << "    FINISHDATE) VALUES (:i, 0, 1, 'STK-' || :i, 4, :b, :f);\n"
      << "  INSERT INTO JOBS (ID, SME, TECHNICIAN, PROTOCOLNUMBER, INSPECTIONSTATUS, BEGINDATE,\n"
      << "    FINISHDATE) VALUES (" << count << " + :i, 1, 2, 'SME-' || :i, 4, :b, :f);\n"
      << "  i = i + 1;\nEND END^\nSET TERM ;^\nCOMMIT;\n";
  script.close();
  const std::string errors = RunIsql(script_path);
  if (!errors.empty()) throw std::runtime_error("the base was not made:\n" + errors);
  // Without this every commit waits for the disk, and both runs would time the disk alone.
  Poco::ProcessHandle gfix = Poco::Process::launch(kGfix, {"-write", "async", path});
  if (gfix.wait() != 0) throw std::runtime_error("gfix could not switch off forced writes");
}

/// Keeps every statement and the time of every block.
class TBenchTrace : public upgrade::TUpgradeTrace {
 public:
  struct TBlock {
    std::string name;
    double seconds = 0;
    std::size_t statements = 0;
  };

  void Statement(const std::string& sql) override { statements.push_back(sql); }
  void BlockStart(const std::string& counter, int from, int to) override {
    started_ = Clock::now();
    first_statement_ = statements.size();
    name_ = counter + " " + std::to_string(from) + "-" + std::to_string(to);
  }
  void BlockEnd(const std::string&, int, int, bool ok) override {
    blocks.push_back(
        {name_ + (ok ? "" : " (failed)"), Seconds(started_), statements.size() - first_statement_});
  }

  std::vector<std::string> statements;
  std::vector<TBlock> blocks;

 private:
  Clock::time_point started_;
  std::size_t first_statement_ = 0;
  std::string name_;
};

/// Counts what a window would show.
class TCountingObserver : public upgrade::TUpgradeObserver {
 public:
  void StageStatus(upgrade::TStage, bool) override {}
  void ProgressStart(int) override {}
  void ProgressStep(const std::string&, int) override { ++steps; }
  long steps = 0;
};

std::string ClientLibrary() {
  for (const std::string& path : platform::DefaultFirebirdClientPaths()) {
    if (Poco::File(path).exists()) return path;
  }
  return "";
}

double Migrate(const std::string& folder, const std::string& database, TBenchTrace& trace) {
  TFirebird firebird;
  firebird.SetFBLibrary(ClientLibrary());
  firebird.SetProtocol("firebirdd-2.5");
  if (firebird.OpenDatabase(database) != 0) {
    throw std::runtime_error("cannot open the database: " + firebird.LastErr());
  }
  TCountingObserver observer;
  const Clock::time_point started = Clock::now();
  const upgrade::TUpgradeResult result = upgrade::UpgradeDB(firebird, observer, folder, &trace);
  const double seconds = Seconds(started);
  if (!result.ok) throw std::runtime_error("the migration failed: " + result.error);
  std::printf("engine: %.2f s, %zu statements, %ld bar steps\n", seconds, trace.statements.size(),
              observer.steps);
  return seconds;
}

/// The recorded statements on the copy, each committed on its own, through isql.
double Floor(const std::string& database, const std::vector<std::string>& statements,
             const std::string& script_path) {
  {
    std::ofstream script(script_path, std::ios::binary);
    script << "SET NAMES UTF8;\nSET SQL DIALECT 3;\nCONNECT " << Quoted(database)
           << " USER 'SYSDBA';\n";
    for (const std::string& sql : statements) script << sql << ";\nCOMMIT;\n";
  }
  const Clock::time_point started = Clock::now();
  const std::string errors = RunIsql(script_path);
  const double seconds = Seconds(started);
  std::printf("isql floor: %.2f s\n", seconds);
  // The write test's insert fails on the base, in both runs alike; anything else is shown too.
  if (!errors.empty()) std::printf("isql reported:\n%s", errors.c_str());
  return seconds;
}

void PrintBlocks(const std::vector<TBenchTrace::TBlock>& blocks) {
  std::printf("%-22s %10s %11s\n", "block", "seconds", "statements");
  for (const TBenchTrace::TBlock& block : blocks) {
    std::printf("%-22s %10.3f %11zu\n", block.name.c_str(), block.seconds, block.statements);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  const std::string folder = platform::CreateTemporaryFolder("tavrix-upgrade-bench-");
  int exit_code = 0;
  try {
    const std::string base = folder + "base.fdb";
    const Clock::time_point made = Clock::now();
    CreateBase(base, rows, folder + "base.sql");
    std::printf("base with %d inspections, %d measurements, %d jobs: made in %.1f s\n", rows, rows,
                2 * rows, Seconds(made));
    Poco::File(base).copyTo(folder + "floor.fdb");
    std::ofstream(folder + upgrade::kPasswordDigestFile) << kDigest;

    TBenchTrace trace;
    const double engine = Migrate(folder, base, trace);
    PrintBlocks(trace.blocks);
    const double floor = Floor(folder + "floor.fdb", trace.statements, folder + "floor.sql");
    std::printf("ratio engine / floor: %.2f\n", engine / floor);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "upgrade_bench: %s\n", error.what());
    exit_code = 1;
  }
  Poco::File(folder).remove(true);
  return exit_code;
}
