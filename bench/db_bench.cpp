// db_bench: the database module against the client library's own C API, on the embedded
// engine (and on the Firebird server at 127.0.0.1:3050 when one answers and its SYSDBA password
// is readable). Prints
//   - a single-row SELECT by key: a TFirebird query (prepare, run, free) against the same steps
//     through the raw C API (target ratio <= 1.2), and the raw C API with the statement prepared
//     once; then the same on a pool of attachments, where the query runs in the attachment's
//     reused read-only transaction, against the raw C API in such a transaction (target <= 1.2);
//   - InsertWithNextID into a Jobs table holding 1,000 and 1,000,000 rows: time per insert
//     (target: at 1,000,000 at most 1.5 times that at 1,000);
//   - 32 threads inserting Jobs rows through slot 0: rows per second and failures (target 0).
//   db_bench [select rounds, default 5]
#include <Poco/File.h>
#include <Poco/TemporaryFile.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/uBenchSupport.h"
#include "bench/uRawAttachment.h"
#include "db/dm_Firebird.h"
#include "db/uFBQuery.h"
#include "platform/uPlatform.h"

namespace {

using Clock = std::chrono::steady_clock;

// PerCall maps these calls onto keys 1 to kSmallRows, so 2000 calls read each of the 1000 rows
// twice per round.
constexpr int kSelectsPerRound = 2000;
// Also the range of keys PerCall asks for. The Jobs table must be filled with at least this many
// rows before a select is timed, or PerCall throws.
constexpr int kSmallRows = 1000;
constexpr int kBigRows = 1000000;
constexpr int kTimedInserts = 300;
constexpr int kThreads = 32;
constexpr int kRowsPerThread = 100;
// ExecuteAndFetch reads the first column as the ID, and the output descriptor and indicators_ have
// room for three columns, so a change of this list must be carried through there. QuerySelect
// spells out the same select with a named parameter; the two must stay alike for the ratio to mean
// anything.
constexpr const char* kSelect =
    "SELECT ID, PROTOCOLNUMBER, INSPECTIONSTATUS FROM Jobs WHERE ID = ?";

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Parameter parsing is switched off because the block that Fill passes contains ":i", which there
// names a variable of the block and not a query parameter.
void Exec(TFirebird& firebird, const std::string& sql) {
  TFBQuery query(firebird.Connection(0));
  query.SetParamCheck(false);
  query.SQL.Add(sql);
  query.ExecSQL();
}

// The primary key gives the select by ID its index and makes the engine refuse a second row with
// the same ID.
void CreateJobsTable(TFirebird& firebird, const std::string& table) {
  Exec(firebird, "CREATE TABLE " + table +
                     " (ID INTEGER NOT NULL PRIMARY KEY, PROTOCOLNUMBER VARCHAR(30), "
                     "INSPECTIONSTATUS INTEGER, BEGINDATE TIMESTAMP)");
}

// The raw C API on an attachment of its own: every step as the client library offers it.
class TRawSelect : public TRawAttachment {
 public:
  TRawSelect(std::shared_ptr<TFBClient> client, const std::string& target,
             const std::string& password)
      : TRawAttachment(std::move(client), target, password) {
    // An XSQLDA ends in an array of column entries, so its size depends on their number; the macro
    // gives the bytes for a header with three entries and with one.
    out_.resize(XSQLDA_LENGTH(3));
    in_.resize(XSQLDA_LENGTH(1));
    // The client library reads the version and sqln, the number of entries there is room for, from
    // the caller, so both are set before the first prepare. The input side also sets sqld, the
    // entries in use, as nothing here describes it later.
    Out()->version = In()->version = SQLDA_VERSION1;
    Out()->sqln = 3;
    In()->sqln = In()->sqld = 1;
    XSQLVAR& key = In()->sqlvar[0];
    // SQL_LONG without its lowest bit set means a value that cannot be null, which is why no
    // indicator is needed below.
    key.sqltype = SQL_LONG;
    key.sqllen = sizeof key_;
    // The descriptor points into this object, so a run only has to change key_. A copy would still
    // point at the key of the original, hence the deleted copy operations.
    key.sqldata = reinterpret_cast<char*>(&key_);
    key.sqlind = nullptr;
  }
  // Both handles stay 0 until the method that needs them first runs, so only what was really
  // opened is released. The base class is destroyed after this body, so the statement and
  // transaction go before it.
  ~TRawSelect() {
    if (kept_ != 0) api_.isc_dsql_free_statement(status_, &kept_, DSQL_drop);
    if (read_tr_ != 0) api_.isc_commit_transaction(status_, &read_tr_);
  }
  TRawSelect(const TRawSelect&) = delete;
  TRawSelect& operator=(const TRawSelect&) = delete;

  // Start, allocate, prepare, execute, fetch, free, commit.
  int Run(int key) {
    // Everything is opened and released within the call, so the time of one run includes the
    // transaction's start and commit as well as the prepare.
    isc_tr_handle tr = Start(TFBTransactionKind::kWrite);
    isc_stmt_handle statement = 0;
    Check(api_.isc_dsql_allocate_statement(status_, &db_, &statement));
    Prepare(tr, statement);
    const int id = ExecuteAndFetch(tr, statement, key);
    Check(api_.isc_dsql_free_statement(status_, &statement, DSQL_drop));
    Check(api_.isc_commit_transaction(status_, &tr));
    return id;
  }

  // Allocate, prepare, execute, fetch, free in one read-only transaction kept open.
  int RunInReadTransaction(int key) {
    // Only the first call starts the transaction; the destructor commits it. The statement is
    // still allocated, prepared and dropped in each call, so compared with Run only the start and
    // commit fall away.
    if (read_tr_ == 0) read_tr_ = Start(TFBTransactionKind::kRead);
    isc_stmt_handle statement = 0;
    Check(api_.isc_dsql_allocate_statement(status_, &db_, &statement));
    Prepare(read_tr_, statement);
    const int id = ExecuteAndFetch(read_tr_, statement, key);
    Check(api_.isc_dsql_free_statement(status_, &statement, DSQL_drop));
    return id;
  }

  // The statement prepared once; each run executes, fetches, closes the cursor and commits.
  int RunPrepared(int key) {
    isc_tr_handle tr = Start(TFBTransactionKind::kWrite);
    // A prepared statement belongs to the attachment, not to the transaction it was prepared in,
    // so it can be run in the new transaction of each later call. Run may prepare into the same
    // output descriptor in between; that does no harm because both prepare kSelect and get the
    // same column layout.
    if (kept_ == 0) {
      Check(api_.isc_dsql_allocate_statement(status_, &db_, &kept_));
      Prepare(tr, kept_);
    }
    const int id = ExecuteAndFetch(tr, kept_, key);
    // DSQL_close ends the cursor but keeps the statement prepared; DSQL_drop would discard it and
    // force a new prepare on the next call.
    Check(api_.isc_dsql_free_statement(status_, &kept_, DSQL_close));
    Check(api_.isc_commit_transaction(status_, &tr));
    return id;
  }

 private:
  XSQLDA* Out() { return reinterpret_cast<XSQLDA*>(out_.data()); }
  XSQLDA* In() { return reinterpret_cast<XSQLDA*>(in_.data()); }

  // The prepare also describes the result columns into Out(), and the loop then gives each column
  // its place in buffer_. This has to follow the prepare, as the lengths are known only then.
  void Prepare(isc_tr_handle& tr, isc_stmt_handle& statement) {
    Check(api_.isc_dsql_prepare(status_, &tr, &statement, 0, kSelect, 3, Out()));
    std::size_t offset = 0;
    for (int i = 0; i < Out()->sqld; ++i) {
      XSQLVAR& var = Out()->sqlvar[i];
      var.sqldata = buffer_ + offset;
      // Two bytes are added for the length that precedes a VARCHAR's text, and the sum is rounded
      // up to a multiple of 8 to keep the next column aligned. An INTEGER of 4 bytes takes
      // (4+2+7)/8*8 = 8, a VARCHAR of 30 bytes takes 39/8*8 = 32. The total must stay within the
      // 256 bytes of buffer_.
      offset += (var.sqllen + 2 + 7) / 8 * 8;
      var.sqlind = &indicators_[i];
    }
  }

  int ExecuteAndFetch(isc_tr_handle& tr, isc_stmt_handle& statement, int key) {
    // In() already points at key_, so this assignment is what passes the parameter to the execute.
    key_ = key;
    Check(api_.isc_dsql_execute(status_, &tr, &statement, 3, In()));
    Check(api_.isc_dsql_fetch(status_, &statement, 3, Out()));
    int id = 0;
    // The buffer holds plain bytes, so the value is copied out instead of being read through a
    // cast pointer.
    std::memcpy(&id, Out()->sqlvar[0].sqldata, sizeof id);
    return id;
  }

  // 0 means not prepared yet; RunPrepared fills it once.
  isc_stmt_handle kept_ = 0;
  isc_tr_handle read_tr_ = 0;
  // Raw bytes for the two XSQLDA structures, reached through Out() and In(). They are sized once
  // in the constructor, so the addresses stay valid.
  std::vector<char> out_;
  std::vector<char> in_;
  alignas(8) char buffer_[256]{};
  ISC_SHORT indicators_[3]{};
  ISC_LONG key_ = 0;
};

// The query object is built and destroyed in each call, so its preparing and freeing are part of
// the measured time, as they are in TRawSelect::Run.
int QuerySelect(TFirebird& firebird, int key) {
  TFBQuery query(firebird.Connection(0));
  query.SQL.Add("SELECT ID, PROTOCOLNUMBER, INSPECTIONSTATUS FROM Jobs WHERE ID = :id");
  query.ParamByName("id").SetInteger(key);
  query.Open();
  return query.FieldByName("id").AsInteger();
}

// Microseconds per call of `run` over one round of keys.
double PerCall(const std::function<int(int)>& run) {
  const auto start = Clock::now();
  for (int i = 0; i < kSelectsPerRound; ++i) {
    // Keys run from 1 to 1000 and start over: i = 999 gives 1000, i = 1000 gives 1 again.
    // Neighbouring calls never ask for the same key, so a value left in a buffer by the call
    // before would fail the check below.
    const int key = i % kSmallRows + 1;
    if (run(key) != key) throw std::runtime_error("the select found another row");
  }
  return Seconds(start) * 1e6 / kSelectsPerRound;
}

// Expects a committed Jobs table with the keys 1 to kSmallRows in the database that both
// `firebird` and `target` lead to. The raw side opens its own attachment there.
void BenchSelect(TFirebird& firebird, const char* where, const std::string& target,
                 const std::string& password, int rounds) {
  TRawSelect raw(std::make_shared<TFBClient>(ClientLibrary()), target, password);
  std::vector<double> ours, raw_times, prepared_times;
  // The variants take turns within each round, so a slow spell of the machine touches all of them,
  // and the median then drops single outlying rounds.
  for (int round = 0; round < rounds; ++round) {
    ours.push_back(PerCall([&](int key) { return QuerySelect(firebird, key); }));
    raw_times.push_back(PerCall([&](int key) { return raw.Run(key); }));
    prepared_times.push_back(PerCall([&](int key) { return raw.RunPrepared(key); }));
  }
  const double ours_us = Median(ours);
  const double raw_us = Median(raw_times);
  std::printf("select by key, %s (median of %d rounds of %d)\n", where, rounds, kSelectsPerRound);
  std::printf("  TFirebird query, prepare/run/free : %8.1f us\n", ours_us);
  std::printf("  raw C API, prepare/run/free       : %8.1f us\n", raw_us);
  std::printf("  ratio                             : %8.2f   (target <= 1.20)\n", ours_us / raw_us);
  std::printf("  raw C API, prepared once          : %8.1f us\n", Median(prepared_times));
}

// The same select on slot 0 as a pool: the query runs in the attachment's reused read-only
// transaction, the raw C API in a read-only transaction kept open.
void BenchReusedSelect(const std::string& library, const char* where, const std::string& host,
                       std::uint16_t port, const std::string& path, const std::string& target,
                       const std::string& password, int rounds) {
  // An empty host selects the embedded engine and opens `path` alone; otherwise the pool connects
  // to the server with host, port and password. `target` names the same database in the form the
  // raw attachment takes.
  TFirebird pooled;
  pooled.SetFBLibrary(library);
  if (host.empty()) pooled.SetProtocol("firebirdd-2.5");
  pooled.SetPoolOptions({.bound = kRequestPoolBound});
  const int opened = host.empty() ? pooled.OpenDatabase(path)
                                  : pooled.OpenDatabase(host, port, path, "SYSDBA", password);
  if (opened != 0) throw std::runtime_error("cannot open the pool: " + pooled.LastErr());
  TRawSelect raw(std::make_shared<TFBClient>(library), target, password);
  std::vector<double> ours, raw_times;
  for (int round = 0; round < rounds; ++round) {
    ours.push_back(PerCall([&](int key) { return QuerySelect(pooled, key); }));
    // The first call of the first round also starts the raw side's transaction; spread over 2000
    // calls and several rounds it hardly shows in the median.
    raw_times.push_back(PerCall([&](int key) { return raw.RunInReadTransaction(key); }));
  }
  const double ours_us = Median(ours);
  const double raw_us = Median(raw_times);
  std::printf("select by key in a reused read-only transaction, %s (median of %d rounds)\n", where,
              rounds);
  std::printf("  TFirebird pool query              : %8.1f us\n", ours_us);
  std::printf("  raw C API, same transaction kind  : %8.1f us\n", raw_us);
  std::printf("  ratio                             : %8.2f   (target <= 1.20)\n", ours_us / raw_us);
}

// A Jobs table of `rows` rows, filled in one transaction on the server's side.
void Fill(TFirebird& firebird, const std::string& table, int rows) {
  // The table is created by a statement of its own first, since the block below can only be
  // prepared against a table that exists.
  CreateJobsTable(firebird, table);
  // The loop runs inside the engine, so even a million rows cost one call from here. IDs go from 1
  // to `rows` without gaps, which the selects by key rely on; row 7 gets the protocol number 'P7'.
  Exec(firebird, "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= " +
                     std::to_string(rows) + ") DO BEGIN INSERT INTO " + table +
                     " (ID, PROTOCOLNUMBER, INSPECTIONSTATUS, BEGINDATE) "
                     "VALUES (:i, 'P' || :i, 4, CURRENT_TIMESTAMP); i = i + 1; END END");
}

// The query is handed over without being run and with :id still unset; InsertWithNextID takes care
// of both.
int InsertJob(TFirebird& firebird, const char* table, const std::string& protocol) {
  TFBQuery insert(firebird.Connection(0));
  insert.SQL.Add(std::string("INSERT INTO ") + table +
                 " (ID, PROTOCOLNUMBER, INSPECTIONSTATUS, BEGINDATE)");
  insert.SQL.Add("VALUES (:id, :protocol, 2, :begin)");
  insert.ParamByName("protocol").SetString(protocol);
  insert.ParamByName("begin").SetTimestamp(Poco::DateTime());
  return firebird.InsertWithNextID(table, 0, insert);
}

double BenchInserts(TFirebird& firebird, const char* table, int rows) {
  const auto fill_start = Clock::now();
  Fill(firebird, table, rows);
  const double fill_s = Seconds(fill_start);
  const auto first_start = Clock::now();
  // The first insert is timed apart because its cost depends on the size of the table; counted in,
  // it would blur the time of the inserts after it.
  InsertJob(firebird, table, "first");
  const double first_ms = Seconds(first_start) * 1e3;
  const auto start = Clock::now();
  for (int i = 0; i < kTimedInserts; ++i) InsertJob(firebird, table, "B" + std::to_string(i));
  // This is a mean over all timed inserts, not a median, so one slow insert raises it.
  const double per_insert_us = Seconds(start) * 1e6 / kTimedInserts;
  std::printf("  %9d rows: fill %6.1f s, first insert (reads MAX) %7.1f ms, then %7.1f us\n", rows,
              fill_s, first_ms, per_insert_us);
  return per_insert_us;
}

// The table starts empty and all threads share one TFirebird and its slot 0, so they compete for
// the next ID: 32 threads with 100 rows each make 3200 inserts.
void BenchThreads(TFirebird& firebird) {
  CreateJobsTable(firebird, "JobsThreads");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int row = 0; row < kRowsPerThread; ++row) {
        // The exception is caught per row, so a failure is counted and the thread goes on with its
        // next row. Leaving the thread's function with an exception would end the whole program.
        try {
          InsertJob(firebird, "JobsThreads", "T" + std::to_string(t) + "/" + std::to_string(row));
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double seconds = Seconds(start);
  TFBQuery count(firebird.Connection(0));
  // Counted in the database and not from the threads' own tally, so the result shows what was
  // really stored.
  count.SQL.Add("SELECT COUNT(DISTINCT ID) FROM JobsThreads");
  count.Open();
  std::printf(
      "%d threads inserting through slot 0: %.0f rows/s, %d failures, %d rows stored "
      "(of %d)\n",
      kThreads, kThreads * kRowsPerThread / seconds, failures.load(), count.Field(0).AsInteger(),
      kThreads * kRowsPerThread);
}

// Gives an empty string when the file cannot be read or has no such line, and the caller then
// skips the server. Only a line that begins with the key counts, so one commented out is passed
// over.
std::string ServerPassword() {
  std::ifstream file("/etc/firebird/3.0/SYSDBA.password");
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("ISC_PASSWORD=", 0) != 0) continue;
    // 13 is the length of "ISC_PASSWORD=". A value written as "abc" with its quotes has 5
    // characters, and substr(1, 3) leaves abc; the size check keeps size() - 2 from wrapping
    // around.
    std::string value = line.substr(13);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return "";
}

// The server is optional: without a password, a running service or a database created there, the
// part prints why it is skipped and the other measurements go on. Errors after that point are
// thrown and end the program through main.
void BenchServerSelect(const std::string& folder, int rounds) {
  const std::string password = ServerPassword();
  if (password.empty() || !platform::FirebirdServiceRunning(false)) {
    std::printf("select by key, server: skipped (no server or no readable password)\n");
    return;
  }
  TFirebird firebird;
  firebird.SetFBLibrary(ClientLibrary());
  const std::string path = folder + "SERVER.FDB";
  if (firebird.CreateDatabase(0, "localhost", 3050, path, "SYSDBA", password) != 0) {
    std::printf("select by key, server: skipped (%s)\n", firebird.LastErr().c_str());
    return;
  }
  Fill(firebird, "Jobs", kSmallRows);
  // The "localhost:" prefix makes the raw attachment go through the server too; the bare path
  // would open the file without it.
  BenchSelect(firebird, "server on 127.0.0.1", "localhost:" + path, password, rounds);
  BenchReusedSelect(ClientLibrary(), "server on 127.0.0.1", "localhost", 3050, path,
                    "localhost:" + path, password, rounds);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number gives 0 from atoi and is raised to 1, so the medians always have at
  // least one value.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // tempName only makes up a name, so the folder is created next. The slash at the end lets file
  // names be appended directly.
  std::string folder = Poco::TemporaryFile::tempName() + "/";
  Poco::File(folder).createDirectories();
  // The server writes its database into this folder as its own user.
  chmod(folder.c_str(), 0777);
  try {
    // Declared inside the try block so that it is destroyed before the folder is removed, both on
    // the normal way out and when an exception leads to the handler.
    TFirebird firebird;
    firebird.SetFBLibrary(ClientLibrary());
    firebird.SetProtocol("firebirdd-2.5");
    if (firebird.CreateDatabase(folder + "BENCH.FDB") != 0) {
      throw std::runtime_error("cannot create the database: " + firebird.LastErr());
    }
    // Must come before the selects, which look up these rows by key.
    Fill(firebird, "Jobs", kSmallRows);
    BenchSelect(firebird, "embedded", folder + "BENCH.FDB", "", rounds);
    BenchReusedSelect(ClientLibrary(), "embedded", "", 0, folder + "BENCH.FDB",
                      folder + "BENCH.FDB", "", rounds);
    BenchServerSelect(folder, rounds);

    std::printf("InsertWithNextID, %d inserts after a first one\n", kTimedInserts);
    // Both runs use tables of their own in the same database, so the ratio below compares only the
    // number of rows already stored.
    const double small = BenchInserts(firebird, "JobsSmall", kSmallRows);
    const double big = BenchInserts(firebird, "JobsBig", kBigRows);
    std::printf("  ratio 1,000,000 / 1,000         : %6.2f   (target <= 1.50)\n", big / small);
    BenchThreads(firebird);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "db_bench: %s\n", e.what());
    Poco::File(folder).remove(true);
    return 1;
  }
  Poco::File(folder).remove(true);
  return 0;
}
