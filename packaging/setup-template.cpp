// setup-template: writes "SetupApp.xml" of the built-in defaults, with the comments the server
// writes, into a folder: the template from which an installed station gets its first settings.
//   setup-template FOLDER
#include <Poco/Exception.h>

#include <cstdio>
#include <string>

#include "config/dmAppSetting.h"
#include "config/uNastaveni.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: setup-template FOLDER\n");
    return 2;
  }
  std::string folder = argv[1];
  if (folder.back() != '/') folder += '/';
  Nastaveni.Slozka = StationFolders(folder);
  TAppSetting settings;
  try {
    settings.InitSettings();
    settings.SaveSettings("ALL");
  } catch (const Poco::Exception& error) {
    std::fprintf(stderr, "setup-template: %s\n", error.displayText().c_str());
    return 1;
  }
  return 0;
}
