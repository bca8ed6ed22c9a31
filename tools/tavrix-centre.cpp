// tavrix-centre: a loopback stand-in for the supervision centre and the update source, to try a
// station's heartbeat and update check. It makes a CA and a certificate for "localhost" in its
// folder (the CA is what the station puts in "ca.pem"), publishes a sample release there, prints
// each beat's header fields, and serves the release over HTTPS on 127.0.0.1 until Ctrl-C.
//   tavrix-centre FOLDER [PORT, default 8443]
#include <Poco/Checksum.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/Path.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "platform/uPlatform.h"
#include "tools/uLoopbackCentre.h"

namespace {

std::string Crc32(const std::string& bytes) {
  Poco::Checksum checksum(Poco::Checksum::TYPE_CRC32);
  checksum.update(bytes.data(), static_cast<unsigned>(bytes.size()));
  return Poco::format("%08X", static_cast<unsigned>(checksum.checksum()));
}

/// A release newer than any station build: a readme and a stand-in installer (never run by the
/// server, which only downloads and verifies).
void PublishSampleRelease(const std::string& release, std::uint16_t port) {
  Poco::File(release).createDirectories();
  const std::string readme = "Tavrix Server 9.9.9 - ukázkové vydání\r\n";
  const std::string installer = "#!/bin/sh\necho 'Instalace Tavrix Server 9.9.9'\n";
  std::ofstream(release + "readme.txt", std::ios::binary) << readme;
  std::ofstream(release + "setup.sh", std::ios::binary) << installer;
  std::ofstream(release + "Tavrix-Server.xml", std::ios::binary)
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<updates>\r\n"
      << " <product version=\"9.9.9\">\r\n"
      << "  <servers><server url=\"https://localhost:" << port << "/\"/></servers>\r\n"
      << "  <files>\r\n"
      << "   <file name=\"readme.txt\" dir=\"{app}\" ver=\"9.9.9\" size=\"" << readme.size()
      << "\" crc=\"" << Crc32(readme) << "\"/>\r\n"
      << "   <file name=\"setup.sh\" dir=\"{app}\" ver=\"9.9.9\" size=\"" << installer.size()
      << "\" crc=\"" << Crc32(installer) << "\" run=\"1\"/>\r\n"
      << "  </files>\r\n"
      << "  <run name=\"setup.sh\" reboot=\"0\" param=\"\"/>\r\n"
      << " </product>\r\n</updates>\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: tavrix-centre FOLDER [PORT]\n";
    return 2;
  }
  try {
    platform::BlockTerminationSignals();
    const std::string folder = Poco::Path(Poco::Path::forDirectory(argv[1])).toString();
    const auto port = static_cast<std::uint16_t>(argc > 2 ? std::stoi(argv[2]) : 8443);
    const tools::TCertificateFiles files = tools::MakeCertificates(folder + "tls", "localhost");
    PublishSampleRelease(folder + "release/", port);
    tools::TLoopbackCentre::TOptions options;
    options.port = port;
    options.cert_file = files.server_cert;
    options.key_file = files.server_key;
    options.files_folder = folder + "release/";
    tools::TLoopbackCentre centre(options);
    std::mutex print;
    centre.OnBeat([&print](const tools::TBeat& beat) {
      std::lock_guard lock(print);
      std::cout << "beat " << beat.method << " " << beat.uri << "\n";
      for (const auto& [name, value] : beat.headers)
        std::cout << "  " << name << ": " << value << "\n";
      std::cout << std::flush;
    });
    std::cout << "Tavrix centre on https://localhost:" << centre.Port() << "/\n"
              << "CA for the station's ca.pem: " << files.ca_cert << "\n"
              << "Sample release 9.9.9 in " << options.files_folder << "\n"
              << "Ctrl-C stops it." << std::endl;
    platform::WaitForTerminationSignal();
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "tavrix-centre: " << error.what() << "\n";
    return 1;
  }
}
