// upgrade_bench: a whole migration from version 0 on a large station database (embedded engine),
// timed block by block, against a floor measured in the same run: the statements that the
// engine ran, with their values written in, run by isql on a copy of the same database as one
// script with a COMMIT after each. Prints each block's time in both runs and their ratio, then
// the totals.
//   upgrade_bench [inspections, default 100000]
// The base gets that many STK inspections and as many emission measurements, all finished, each
// with its job. Both databases run without forced writes, so that the disk's flushes do not hide
// what the engine itself costs. The floor's script stops at its first unexpected error, and
// both copies must end alike (row counts and checksums of the columns the migration fills),
// or the benchmark fails.
#include <Poco/File.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/dm_Firebird.h"
#include "db/uFBQuery.h"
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

/// Processor seconds (user and system) of this process, with the embedded engine's threads, or
/// of its waited-for children.
double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

struct TIsqlRun {
  int status = 0;
  std::string errors;
};

/// Runs isql on a script file (UTF-8), its rows to `output`; gives its status and what it wrote
/// to stderr.
TIsqlRun RunIsql(const std::string& script_path, const std::string& output = "/dev/null") {
  Poco::Pipe errors;
  Poco::ProcessHandle isql = Poco::Process::launch(kIsql, {"-q", "-o", output, "-i", script_path},
                                                   nullptr, nullptr, &errors);
  Poco::PipeInputStream stream(errors);
  TIsqlRun run;
  Poco::StreamCopier::copyToString(stream, run.errors);
  run.status = isql.wait();
  return run;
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
  const TIsqlRun made = RunIsql(script_path);
  if (made.status != 0 || !made.errors.empty()) {
    throw std::runtime_error("the base was not made:\n" + made.errors);
  }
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
    double cpu_seconds = 0;
    std::size_t first = 0;  // its statements: [first, end)
    std::size_t end = 0;
  };

  void Statement(const std::string& sql) override { statements.push_back(sql); }
  void BlockStart(const std::string& counter, int from, int to) override {
    started_ = Clock::now();
    cpu_started_ = CpuSeconds(RUSAGE_SELF);
    first_statement_ = statements.size();
    name_ = counter + " " + std::to_string(from) + "-" + std::to_string(to);
  }
  void BlockEnd(const std::string&, int, int, bool ok) override {
    blocks.push_back({name_ + (ok ? "" : " (failed)"), Seconds(started_),
                      CpuSeconds(RUSAGE_SELF) - cpu_started_, first_statement_, statements.size()});
  }

  std::vector<std::string> statements;
  std::vector<TBlock> blocks;

 private:
  Clock::time_point started_;
  double cpu_started_ = 0;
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

std::unique_ptr<TFirebird> Open(const std::string& database) {
  auto firebird = std::make_unique<TFirebird>();
  firebird->SetFBLibrary(ClientLibrary());
  firebird->SetProtocol("firebirdd-2.5");
  if (firebird->OpenDatabase(database) != 0) {
    throw std::runtime_error("cannot open " + database + ": " + firebird->LastErr());
  }
  return firebird;
}

/// The fields of a selection's rows, each row's fields joined by "|", the rows by "; ".
std::string Selected(TFirebird& firebird, const std::string& sql) {
  TFBQuery query(firebird.Connection());
  query.SQL.Add(sql);
  query.Open();
  std::string text;
  for (; !query.Eof(); query.Next()) {
    if (!text.empty()) text += "; ";
    for (int i = 0; i < query.FieldCount(); ++i) {
      text += (i > 0 ? "|" : "") + query.Field(i).AsString();
    }
  }
  return text;
}

struct TTimes {
  double seconds = 0;      // wall
  double cpu_seconds = 0;  // processor
};

TTimes Migrate(TFirebird& firebird, const std::string& folder, TBenchTrace& trace) {
  TCountingObserver observer;
  const double cpu = CpuSeconds(RUSAGE_SELF);
  const Clock::time_point started = Clock::now();
  const upgrade::TUpgradeResult result = upgrade::UpgradeDB(firebird, observer, folder, &trace);
  const TTimes times{Seconds(started), CpuSeconds(RUSAGE_SELF) - cpu};
  if (!result.ok) throw std::runtime_error("the migration failed: " + result.error);
  std::printf("engine: %zu statements, %ld bar steps\n", trace.statements.size(), observer.steps);
  return times;
}

/// The write test's insert, which the base refuses in both runs: it has no such column yet.
bool IsWriteTest(const std::string& sql) { return sql.starts_with("INSERT INTO USER_\n(id, "); }

/// A line of the floor's output that tells the time: "MARK" and milliseconds.
std::string Mark() {
  return "SELECT 'MARK' || CAST(DATEDIFF(MILLISECOND FROM TIMESTAMP '2000-01-01 00:00:00' TO "
         "CAST('NOW' AS TIMESTAMP)) AS BIGINT) FROM RDB$DATABASE;\n";
}

struct TFloor {
  double seconds = 0;
  double cpu_seconds = 0;      // isql's processor time, with the embedded engine in it
  std::vector<double> blocks;  // seconds, in the order of the engine's blocks
};

/// The recorded statements on the copy, each committed on its own, through isql, with a time
/// mark before and after each block. Any error but the write test's ends it (SET BAIL ON).
TFloor Floor(const std::string& database, const std::vector<std::string>& statements,
             const std::vector<TBenchTrace::TBlock>& blocks, const std::string& script_path) {
  std::map<std::size_t, int> marks;  // statement index -> marks before it
  for (const TBenchTrace::TBlock& block : blocks) {
    ++marks[block.first];
    ++marks[block.end];
  }
  {
    std::ofstream script(script_path, std::ios::binary);
    script << "SET NAMES UTF8;\nSET SQL DIALECT 3;\nSET HEADING OFF;\nSET BAIL ON;\nCONNECT "
           << Quoted(database) << " USER 'SYSDBA';\n";
    for (std::size_t i = 0; i <= statements.size(); ++i) {
      for (int n = marks.contains(i) ? marks[i] : 0; n > 0; --n) script << Mark();
      if (i == statements.size()) break;
      const bool expected_error = IsWriteTest(statements[i]);
      if (expected_error) script << "SET BAIL OFF;\n";
      script << statements[i] << ";\nCOMMIT;\n";
      if (expected_error) script << "SET BAIL ON;\n";
    }
  }
  const std::string output = script_path + ".out";
  const double cpu = CpuSeconds(RUSAGE_CHILDREN);
  const Clock::time_point started = Clock::now();
  const TIsqlRun run = RunIsql(script_path, output);
  TFloor floor;
  floor.seconds = Seconds(started);
  floor.cpu_seconds = CpuSeconds(RUSAGE_CHILDREN) - cpu;
  // At most the write test's error, once (isql's status then tells that one failed); the time
  // marks below show that the script ran to its end.
  const std::size_t failed = run.errors.find("Statement failed");
  const bool only_write_test =
      failed != std::string::npos &&
      run.errors.find("Statement failed", failed + 1) == std::string::npos &&
      run.errors.find("Column unknown") != std::string::npos &&
      run.errors.find("STKMECHANICCODE") != std::string::npos;
  const bool clean = run.errors.empty() ? run.status == 0 : only_write_test;
  if (!clean) {
    throw std::runtime_error("the floor's script failed (status " + std::to_string(run.status) +
                             "):\n" + run.errors);
  }
  std::printf("isql floor: clean (%s)\n",
              run.errors.empty() ? "no error" : "only the write test's insert refused");

  std::ifstream lines(output);
  std::vector<long long> times;
  for (std::string line; std::getline(lines, line);) {
    line = Poco::trim(line);
    if (line.starts_with("MARK")) times.push_back(std::stoll(line.substr(4)));
  }
  if (times.size() != 2 * blocks.size()) {
    throw std::runtime_error("the floor's script did not run to its end (time marks missing)");
  }
  std::size_t next = 0;
  std::map<std::size_t, std::vector<long long>> at;  // statement index -> its marks' times
  for (const auto& [index, count] : marks) {
    for (int n = 0; n < count; ++n) at[index].push_back(times[next++]);
  }
  // A block's start mark is the last one before its first statement (an empty block's end
  // mark comes first), its end mark the first one at its end.
  for (const TBenchTrace::TBlock& block : blocks) {
    const long long start = at[block.first].back();
    const long long end = at[block.end].front();
    floor.blocks.push_back(static_cast<double>(end - start) / 1000.0);
  }
  return floor;
}

/// What both copies must agree on: per table the row count and a checksum of the columns that
/// the migration fills, and the columns of all tables with their positions.
std::vector<std::pair<std::string, std::string>> Checks() {
  const auto checksum = [](const std::string& table, const std::vector<std::string>& columns) {
    std::string row;
    for (const std::string& column : columns) {
      row += (row.empty() ? "" : " || '|' || ") +
             ("COALESCE(CAST(" + column + " AS VARCHAR(400)), '-')");
    }
    return std::make_pair(table,
                          "SELECT COUNT(*), SUM(MOD(HASH(" + row + "), 1000000007)) FROM " + table);
  };
  const std::vector<std::string> durations{"ID", "STARTINSPECTIONDATE", "CLOSEINSPECTIONDATE",
                                           "DURATIONINSPECTION"};
  return {
      checksum("INSPECTION", durations),
      checksum("INSPECTIONSME", durations),
      checksum("JOBS", {"ID", "INSPECTIONID", "DOKLAD", "VEHICLE"}),
      checksum("USER_", {"ID", "USERNAME", "USERLEVEL", "UCTENKY"}),
      checksum("USERLEVEL", {"ID", "USERLEVEL", "LEVELCODE"}),
      checksum("USERSETTING", {"PROMENNA", "HODNOTA"}),
      checksum("RDB$RELATION_FIELDS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0",
               {"RDB$RELATION_NAME", "RDB$FIELD_NAME", "RDB$FIELD_POSITION"}),
  };
}

/// Compares both copies; prints each check and whether forced writes are on.
bool SameDatabases(TFirebird& engine, const std::string& floor_copy) {
  const std::unique_ptr<TFirebird> floor_owner = Open(floor_copy);
  TFirebird& floor = *floor_owner;
  const std::string forced = "SELECT MON$FORCED_WRITES FROM MON$DATABASE";
  std::printf("forced writes: engine copy %s, floor copy %s\n",
              Selected(engine, forced) == "0" ? "off" : "ON",
              Selected(floor, forced) == "0" ? "off" : "ON");
  bool same = true;
  for (const auto& [name, sql] : Checks()) {
    const std::string mine = Selected(engine, sql);
    const std::string theirs = Selected(floor, sql);
    const bool equal = mine == theirs;
    same = same && equal;
    const std::string shown = name.substr(0, name.find(' '));
    std::printf("  %-20s rows|checksum %s %s\n", shown.c_str(), mine.c_str(),
                equal ? "(same)" : ("DIFFERS from the floor's " + theirs).c_str());
  }
  return same;
}

void PrintLoad(const char* when) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) {
    std::printf("load average %s: %.2f %.2f %.2f (%ld cores)\n", when, load[0], load[1], load[2],
                sysconf(_SC_NPROCESSORS_ONLN));
  }
}

void PrintBlocks(const std::vector<TBenchTrace::TBlock>& blocks, const TFloor& floor,
                 const TTimes& engine) {
  std::printf("%-24s %10s %10s %7s %11s %11s\n", "block", "engine s", "floor s", "ratio",
              "statements", "engine cpu");
  double engine_blocks = 0;
  double floor_blocks = 0;
  double slowest = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const TBenchTrace::TBlock& block = blocks[i];
    const double mine = block.seconds;
    const double theirs = floor.blocks[i];
    engine_blocks += mine;
    floor_blocks += theirs;
    slowest = std::max(slowest, mine);
    std::printf("%-24s %10.3f %10.3f %7.2f %11zu %11.3f\n", block.name.c_str(), mine, theirs,
                theirs > 0 ? mine / theirs : 0.0, block.end - block.first, block.cpu_seconds);
  }
  std::printf("%-24s %10.3f %10.3f %7.2f\n", "all blocks", engine_blocks, floor_blocks,
              engine_blocks / floor_blocks);
  std::printf("%-24s %10.3f %10.3f %7.2f   (target <= 0.50)\n", "whole run", engine.seconds,
              floor.seconds, engine.seconds / floor.seconds);
  // On a busy computer the processor time tells more than the clock.
  std::printf("%-24s %10.3f %10.3f %7.2f\n", "whole run, cpu", engine.cpu_seconds,
              floor.cpu_seconds, engine.cpu_seconds / floor.cpu_seconds);
  std::printf("slowest engine block: %.3f s (target <= 10 s)\n", slowest);
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  const std::string folder = platform::CreateTemporaryFolder("tavrix-upgrade-bench-");
  int exit_code = 0;
  try {
    PrintLoad("at the start");
    const std::string base = folder + "base.fdb";
    const Clock::time_point made = Clock::now();
    CreateBase(base, rows, folder + "base.sql");
    std::printf("base with %d inspections, %d measurements, %d jobs: made in %.1f s\n", rows, rows,
                2 * rows, Seconds(made));
    Poco::File(base).copyTo(folder + "floor.fdb");
    std::ofstream(folder + upgrade::kPasswordDigestFile) << kDigest;

    // Open until the end: the client library, with the embedded engine's threads, stays loaded.
    const std::unique_ptr<TFirebird> firebird = Open(base);
    TBenchTrace trace;
    const TTimes engine = Migrate(*firebird, folder, trace);
    const TFloor floor =
        Floor(folder + "floor.fdb", trace.statements, trace.blocks, folder + "floor.sql");
    PrintBlocks(trace.blocks, floor, engine);
    PrintLoad("at the end");
    if (!SameDatabases(*firebird, folder + "floor.fdb")) {
      throw std::runtime_error("the engine and the floor did not end in the same database");
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "upgrade_bench: %s\n", error.what());
    exit_code = 1;
  }
  Poco::File(folder).remove(true);
  return exit_code;
}
