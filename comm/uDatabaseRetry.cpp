// The database retry of TCommModul: a station's Firebird server may start after this service or
// be down for a while when the station computer starts, and the open of the start is the only
// one the server makes.
#include <algorithm>
#include <string>

#include "comm/dmCommModul.h"
#include "config/dmAppSetting.h"
#include "config/uFileUtils.h"
#include "config/uNastaveni.h"
#include "db/dm_Firebird.h"

void TCommModul::StartDatabaseRetry() {
  StopDatabaseRetry();
  const std::chrono::seconds interval(std::max(Nastaveni.Databaze.Interval, 1));
  FileUtils->ToLog(
      "[FIREBIRD]: opakování připojení: každých " + std::to_string(interval.count()) + " sec.",
      true);
  {
    std::lock_guard lock(retry_mutex_);
    retry_stopped_ = false;
  }
  retry_thread_ = std::thread([this, interval] { RetryDatabase(interval); });
}

void TCommModul::StopDatabaseRetry() {
  {
    std::lock_guard lock(retry_mutex_);
    retry_stopped_ = true;
  }
  retry_wake_.notify_all();
  if (retry_thread_.joinable()) retry_thread_.join();
}

void TCommModul::RetryDatabase(std::chrono::seconds interval) {
  try {
    std::unique_lock lock(retry_mutex_);
    while (!retry_wake_.wait_for(lock, interval, [this] { return retry_stopped_; })) {
      // The start's service check may have failed before the client library was set.
      Firebird->SetFBLibrary(Nastaveni.Databaze.FBClient);
      if (OpenConfiguredDatabase() != 0) continue;
      FileUtils->SetLogFileName(AppSetting->GetAppLogFileName());
      FileUtils->ToLog("[FIREBIRD]: připojení databáze : OK", true);
      return;
    }
  } catch (...) {
    // A worker thread never lets an exception escape; the next start tries again.
  }
}
