// SetupApp.xml (and the older "Tavrix Setup.xml") as an administrator or another program of the
// station may leave it: loaded by the settings module, saved back whole, loaded again.
#include <Poco/Exception.h>
#include <Poco/File.h>

#include <fstream>

#include "FuzzSupport.h"
#include "config/dmAppSetting.h"
#include "config/uNastaveni.h"
#include "config/uSetupFile.h"

namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
  fuzz::Require(static_cast<bool>(file.flush()), "the scratch folder takes the file");
}

/// Loads the station's configuration file `name`; a usable one is saved and must load again.
void LoadAndSave(const std::string& name, const std::string& bytes) {
  const std::string folder = Nastaveni.Slozka.AppPath;
  for (const char* file : {kSetupFileName, kLegacySetupFileName}) {
    if (Poco::File(folder + file).exists()) Poco::File(folder + file).remove();
  }
  WriteFile(folder + name, bytes);
  TAppSetting setting;
  if (setting.LoadSettings() == 1) return;  // no usable configuration: nothing is written
  try {
    setting.SaveSettings("ALL");
  } catch (const Poco::Exception& error) {
    std::fprintf(stderr, "%s\n", error.displayText().c_str());
    fuzz::Require(false, "a configuration that loads can be saved");
  }
  fuzz::Require(setting.LoadSettings() == 0, "a saved configuration loads with every section");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Nastaveni.Slozka = StationFolders(fuzz::ScratchFolder());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes = fuzz::Text(data, size);
  LoadAndSave(kSetupFileName, bytes);
  LoadAndSave(kLegacySetupFileName, bytes);
  return 0;
}
