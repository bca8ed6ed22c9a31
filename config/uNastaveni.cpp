#include "config/uNastaveni.h"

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
