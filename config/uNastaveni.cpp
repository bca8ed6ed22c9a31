#include "config/uNastaveni.h"

#include <mutex>

#include "platform/uLibraryEntry.h"

// The library's load fills the folders, so the record exists before it.
TNastaveni Nastaveni TAVRIX_EARLY_INIT;

TSlozkaAplikace StationFolders(const std::string& app_path) {
  TSlozkaAplikace slozka;
  slozka.AppPath = app_path;
  slozka.LogPath = slozka.AppPath + "Log\\";
  slozka.TmpPath = slozka.AppPath + "Temp\\";
  slozka.ServerLogPath = slozka.LogPath + "Server\\";
  return slozka;
}

namespace {

// A function-local lock, so it exists whenever the early-initialised record is used.
std::mutex& ISTPSettingsMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

TISTPSetup ISTPSettings() {
  std::lock_guard<std::mutex> lock(ISTPSettingsMutex());
  return Nastaveni.ISTP;
}

void SetISTPSettings(const TISTPSetup& settings) {
  std::lock_guard<std::mutex> lock(ISTPSettingsMutex());
  Nastaveni.ISTP = settings;
}
