// The update source's manifest: a whole update check against a loopback update source that
// serves the input as its manifest and a small release as its files, then the reading of the
// state file that the check leaves for the installer. "{source}" in the input stands for the
// source's address, so inputs can name files that exist.
#include <Poco/File.h>
#include <Poco/String.h>

#include <fstream>
#include <memory>

#include "FuzzSupport.h"
#include "tools/uLoopbackCentre.h"
#include "update/uNovaVerze.h"

namespace {

constexpr const char* kManifestName = "Tavrix-Server.xml";

struct TSource {
  TSource() {
    for (const auto& [name, bytes] : {std::pair{"readme.txt", "Tavrix Server 9.9.9\r\n"},
                                      std::pair{"setup.sh", "#!/bin/sh\necho setup\n"}}) {
      std::ofstream(release + name, std::ios::binary) << bytes;
    }
    tools::TLoopbackCentre::TOptions options;
    options.https = false;
    options.files_folder = release;
    centre = std::make_unique<tools::TLoopbackCentre>(options);
    url = "http://127.0.0.1:" + std::to_string(centre->Port()) + "/";
  }
  std::string station = fuzz::ScratchFolder();
  std::string release = fuzz::ScratchFolder();
  std::unique_ptr<tools::TLoopbackCentre> centre;
  std::string url;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::RequireLoopbackOnly();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TSource source;
  std::string manifest = fuzz::Text(data, size);
  Poco::replaceInPlace(manifest, std::string("{source}"), source.url);
  tools::TRoute route;
  route.body = manifest;
  source.centre->SetRoute(std::string("/") + kManifestName, route);
  // Every input starts from a station without downloads.
  const std::string downloads = source.station + "NovaVerze";
  if (Poco::File(downloads).exists()) Poco::File(downloads).remove(true);

  TNewVersionThread check;
  check.AppPath = source.station;
  check.SetURL(source.url);
  check.Soubor = kManifestName;
  check.AppVer = "2.6.0";
  check.Timeout = 2;
  check.Execute();

  TNovaVerze state(source.station, false);
  if (!state.FileToRun.empty()) {
    fuzz::Require(
        state.FileToRun.rfind(downloads + "/", 0) == 0 && Poco::File(state.FileToRun).exists(),
        "the installer is named only a downloaded file of the download folder");
  }
  return 0;
}
