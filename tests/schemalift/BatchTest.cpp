// The Schemalift program run as a process from a station folder: --batch without any display,
// its lines on standard output and its exit status; the usage text for other arguments.
#include <Poco/File.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/schemalift/SchemaliftStation.h"

namespace {

using sltest::TStationKind;

constexpr auto kRunLimit = std::chrono::seconds(120);

// exit_code stays at -1 while the program runs, the same value Poco's tryWait gives for a live
// process. After a timeout it holds the status of the killed process, so timed_out has to be
// checked before it.
struct TProcessResult {
  int exit_code = -1;
  bool timed_out = false;
  std::string out;
  std::string err;
};

/// Runs the program until it ends (killed after kRunLimit) and collects what it printed. A
/// display platform without a display makes any widgets application abort. In a sanitizer build
/// the program gets this binary's sanitizer settings, through files in the station folder.
TProcessResult RunProgram(const testsupport::TTestStation& station, const std::string& program,
                          const std::vector<std::string>& args) {
  Poco::Process::Env env = station.SanitizerEnvironment();
  // insert on a map leaves an existing key alone, so an entry from the sanitizer settings would
  // win over one given here.
  env.insert({{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  Poco::Pipe out_pipe;
  Poco::Pipe err_pipe;
  // The station folder is the working directory. The null pointer means no pipe for standard
  // input; only the two output streams are captured.
  Poco::ProcessHandle handle =
      Poco::Process::launch(program, args, station.Folder(), nullptr, &out_pipe, &err_pipe, env);
  TProcessResult result;
  // Reads until end of file, which comes once the writing end of the pipe is closed, normally when
  // the program ends.
  const auto read_all = [](Poco::Pipe& pipe, std::string& text) {
    Poco::PipeInputStream stream(pipe);
    Poco::StreamCopier::copyToString(stream, text);
  };
  // Both pipes are drained while the program runs. A pipe holds a limited amount, so a program
  // writing to a full, unread one would block and never end. The threads need no lock because each
  // fills its own string; std::ref is needed because std::thread copies its arguments.
  std::thread out_reader(read_all, std::ref(out_pipe), std::ref(result.out));
  std::thread err_reader(read_all, std::ref(err_pipe), std::ref(result.err));
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  // Asked once before the loop, so a program that has already ended costs no sleep. After that the
  // status is polled every 20 ms until it is something other than -1 or the deadline passes.
  result.exit_code = handle.tryWait();
  while (result.exit_code == -1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    result.exit_code = handle.tryWait();
  }
  // Killing the program also closes its ends of the pipes, which lets both readers reach end of
  // file. The wait then collects the ended process and replaces the -1.
  if (result.exit_code == -1) {
    result.timed_out = true;
    Poco::Process::kill(handle);
    result.exit_code = handle.wait();
  }
  // The readers hold references to the local pipes and to result, so both must finish before the
  // function returns. Only after the joins are the two texts complete.
  out_reader.join();
  err_reader.join();
  return result;
}

// Each constant is a whole output line with its line break. The tests compare bytes, so letter
// case, accents and the space before an exclamation mark all count.
constexpr const char* kConfigOk = "Načtení konfigurace: OK\n";
constexpr const char* kConnectOk = "Připojení k databázi: OK\n";
constexpr const char* kVersionOk = "Zjištění verze datových tabulek: OK\n";
constexpr const char* kUpgradeOk = "Aktualizace databázových tabulek: OK\n";
constexpr const char* kWriteOk = "Zápis změn do databáze: OK\n";
constexpr const char* kUpgradeFailed = "Aktualizace databázových tabulek: CHYBA !\n";
constexpr const char* kFailure = "Chyba aktualizace, kontaktujte autora aplikace.\n";
constexpr const char* kUsage = "Usage: Schemalift [--batch]\n";

// Adds no separator, because the constants bring their own line breaks. A last piece without one,
// such as "  CHYBA ! ", leaves the expected text open in the middle of a line.
std::string Join(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) text += line;
  return text;
}

// One run of the program: the station it meets, its arguments and what it must print. Text that
// can't be fixed in advance, such as a database error, is covered by a head, a tail and a flag
// saying that more is expected.
struct TBatchCase {
  // Also the suffix of the generated test name, so it must be unique and use only ASCII letters,
  // digits and underscores.
  const char* name;
  std::vector<std::string> args;
  TStationKind kind;
  // In the table below, 0 goes with a completed run, 1 with a failed one and 2 with arguments the
  // program does not accept.
  int exit_code;
  std::string out_head;  // standard output begins with this
  std::string out_tail;  // ... and ends with this; when both are empty it is empty
  bool out_exact;        // ... and holds nothing else
  const char* err_head;  // standard error begins with this
  bool err_more;         // ... and goes on after it (the run's error, the rest of the usage)
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const TBatchCase& c, std::ostream* os) { *os << c.name; }

class SchemaliftBatchTest : public ::testing::TestWithParam<TBatchCase> {
 protected:
  // Given a folder as target, copyTo keeps the file name, so the copy is what PathOf("Schemalift")
  // names in the test.
  void SetUp() override {
    Poco::File(std::string(TAVRIX_BIN_DIR) + "/Schemalift").copyTo(station_.Folder());
  }

  // GoogleTest builds a new fixture object for each case, so no case sees the files or database of
  // another.
  testsupport::TTestStation station_;
};

TEST_P(SchemaliftBatchTest, PrintsTheRunAndEndsWithItsStatus) {
  const TBatchCase& c = GetParam();
  sltest::PrepareStation(station_, c.kind);
  const TProcessResult result = RunProgram(station_, station_.PathOf("Schemalift"), c.args);
  // Stops here on a timeout, since the status and the cut-off output of a killed program would
  // only add misleading failures.
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
  // An empty head or tail matches any text, so for those cases the check that follows decides.
  EXPECT_TRUE(result.out.starts_with(c.out_head)) << result.out;
  EXPECT_TRUE(result.out.ends_with(c.out_tail)) << result.out;
  if (c.out_exact) {
    EXPECT_EQ(result.out, c.out_head + c.out_tail);
  } else {
    // The strict comparison also rules out a head and tail that overlap. For Version0 at least one
    // byte must stand between "Vizuální kontrola\n" and the two closing OK lines.
    EXPECT_GT(result.out.size(), c.out_head.size() + c.out_tail.size()) << result.out;
  }
  EXPECT_TRUE(result.err.starts_with(c.err_head)) << result.err;
  // Together with the check above, err_more false means the error output equals err_head exactly.
  // For CurrentRunsNoStep the head is empty, so nothing at all may be printed there.
  EXPECT_EQ(result.err.size() > std::string(c.err_head).size(), c.err_more) << result.err;
}

// The three argument cases use a station without configuration on purpose of contrast: a started
// run would print the failed configuration line and end with 1, as in NoConfiguration. Status 2
// with empty standard output therefore shows that the arguments were refused before the first
// stage.
INSTANTIATE_TEST_SUITE_P(
    Runs, SchemaliftBatchTest,
    ::testing::Values(TBatchCase{"NoConfiguration",
                                 {"--batch"},
                                 TStationKind::NoConfiguration,
                                 1,
                                 "Načtení konfigurace: CHYBA !\n",
                                 "",
                                 true,
                                 kFailure,
                                 false},
                      TBatchCase{"LegacyWithoutDatabase",
                                 {"--batch"},
                                 TStationKind::LegacyWithoutDatabase,
                                 1,
                                 Join({kConfigOk, "Připojení k databázi: CHYBA !\n"}),
                                 "",
                                 true,
                                 kFailure,
                                 false},
                      TBatchCase{"VersionGap",
                                 {"--batch"},
                                 TStationKind::VersionGap,
                                 1,
                                 Join({kConfigOk, kConnectOk, kVersionOk, kUpgradeFailed}),
                                 "",
                                 true,
                                 kFailure,
                                 false},
                      TBatchCase{"UnguardedErrorAlsoPrintsTheError",
                                 {"--batch"},
                                 TStationKind::UnguardedError,
                                 1,
                                 Join({kConfigOk, kConnectOk, kVersionOk}),
                                 kUpgradeFailed,
                                 false,
                                 kFailure,
                                 true},
                      // The failed statement's error follows its step, and ends the error output.
                      TBatchCase{"GuardedErrorPrintsTheStatementsError",
                                 {"--batch"},
                                 TStationKind::GuardedError,
                                 1,
                                 Join({kConfigOk, kConnectOk, kVersionOk, "Vizuální kontrola\n",
                                       "  CHYBA ! "}),
                                 kUpgradeFailed,
                                 false,
                                 kFailure,
                                 true},
                      TBatchCase{"CurrentRunsNoStep",
                                 {"--batch"},
                                 TStationKind::Current,
                                 0,
                                 Join({kConfigOk, kConnectOk, kVersionOk, kUpgradeOk, kWriteOk}),
                                 "",
                                 true,
                                 "",
                                 false},
                      TBatchCase{"Version0PrintsEveryStep",
                                 {"--batch"},
                                 TStationKind::Version0,
                                 0,
                                 Join({kConfigOk, kConnectOk, kVersionOk, "Vizuální kontrola\n"}),
                                 Join({kUpgradeOk, kWriteOk}),
                                 false,
                                 "",
                                 false},
                      TBatchCase{"UnknownOption",
                                 {"--help"},
                                 TStationKind::NoConfiguration,
                                 2,
                                 "",
                                 "",
                                 true,
                                 kUsage,
                                 true},
                      TBatchCase{"ExtraArgument",
                                 {"--batch", "now"},
                                 TStationKind::NoConfiguration,
                                 2,
                                 "",
                                 "",
                                 true,
                                 kUsage,
                                 true},
                      TBatchCase{"OptionWithoutDashes",
                                 {"batch"},
                                 TStationKind::NoConfiguration,
                                 2,
                                 "",
                                 "",
                                 true,
                                 kUsage,
                                 true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
