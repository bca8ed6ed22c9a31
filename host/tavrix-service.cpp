// tavrix-service: the host of the server library. Loads it from its own folder, starts the
// server, waits for SIGTERM or SIGINT, stops the server and unloads the library. Writes its own
// "Tavrix Service.log" in the station folder: the folder that the environment variable
// TAVRIX_STATION_FOLDER names (an installed service), else its own folder.
#include <Poco/Exception.h>
#include <Poco/SharedLibrary.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "config/uFileUtils.h"
#include "platform/uPlatform.h"

namespace {

using TExport = bool (*)();

constexpr std::chrono::seconds kStopBound{TAVRIX_HOST_STOP_SECONDS};
constexpr int kStatusStopHung = 2;

const char* YesNo(bool value) { return value ? "true" : "false"; }

/// Ends the process when the stop, once armed, has not ended within kStopBound: a stop that
/// hangs in a library it calls must not keep the service from ending. The log must outlive it.
class TStopWatchdog {
 public:
  explicit TStopWatchdog(TFileUtils& log) : log_(log), thread_([this] { Watch(); }) {}
  /// The stop ends with the destructor.
  ~TStopWatchdog() {
    Set(finished_);
    thread_.join();
  }
  TStopWatchdog(const TStopWatchdog&) = delete;
  TStopWatchdog& operator=(const TStopWatchdog&) = delete;

  /// The stop begins.
  void Arm() { Set(armed_); }

 private:
  void Set(bool& flag) {
    {
      std::lock_guard lock(mutex_);
      flag = true;
    }
    changed_.notify_one();
  }

  void Watch() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return armed_ || finished_; });
    if (changed_.wait_for(lock, kStopBound, [this] { return finished_; })) return;
    log_.ToLog("Zastavení neskončilo do " + std::to_string(kStopBound.count()) +
                   " s, služba končí bez uvolnění knihovny, stav " +
                   std::to_string(kStatusStopHung),
               true);
    // The library's threads may hold anything: no destructor or exit handler may run now.
    std::_Exit(kStatusStopHung);
  }

  TFileUtils& log_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool finished_ = false;
  std::thread thread_;  // last: it starts watching once everything above exists
};

/// Runs the library's exports; returns the process exit status.
int RunServer(TFileUtils& log, Poco::SharedLibrary& library, TStopWatchdog& watchdog) {
  const auto start = reinterpret_cast<TExport>(library.getSymbol("StartWebServer"));
  const auto stop = reinterpret_cast<TExport>(library.getSymbol("StopWebServer"));
  log.ToLog("Knihovna načtena, volání StartWebServer", true);
  const bool started = start();
  log.ToLog(std::string("StartWebServer: ") + YesNo(started), true);
  int status = 0;
  if (started) {
    const int signal_number = platform::WaitForTerminationSignal();
    log.ToLog(
        std::string("Požadavek na zastavení služby (") + platform::SignalName(signal_number) + ")",
        true);
  } else {
    log.ToLog("Server se nepodařilo spustit, služba končí", true);
    status = 1;
  }
  watchdog.Arm();
  log.ToLog(std::string("StopWebServer: ") + YesNo(stop()), true);
  return status;
}

}  // namespace

int main() {
  // Before the library exists, so that none of its threads receives the stop signals.
  platform::BlockTerminationSignals();
  // The library reads the same environment, so both take one station folder.
  const std::string station_folder = platform::StationFolder();
  TFileUtils log(station_folder + "Tavrix Service.log");
  log.ToLog("", false);
  log.ToLog("Start služby Tavrix Service", true);
  log.ToLog("Složka stanice: " + station_folder, true);

  const std::string library_path =
      platform::ProgramFolder() + platform::SharedLibraryFileName("TavrixServerLib");
  Poco::SharedLibrary library;
  // Bounds the library's stop and unload, up to the end of main.
  TStopWatchdog watchdog(log);
  int status = 1;
  try {
    library.load(library_path);
    status = RunServer(log, library, watchdog);
  } catch (const Poco::Exception& error) {
    log.ToLog("Chyba knihovny " + library_path + ": " + error.displayText(), true);
  }
  if (library.isLoaded()) {
    library.unload();
    // A library that stays loaded would run its unload again at exit, after its statics are gone.
    log.ToLog(platform::IsLibraryLoaded(library_path) ? "Knihovna zůstala načtena !! CHYBA !!"
                                                      : "Knihovna uvolněna",
              true);
  }
  log.ToLog(std::string("Služba ukončena, stav ") + std::to_string(status), true);
  return status;
}
