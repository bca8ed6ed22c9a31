// istp-terminal: the substitute ISTP-SC terminal of the demo station. Listens on 127.0.0.1,
// answers every call with the demo script, and runs until SIGTERM or SIGINT.
#include <Poco/Exception.h>
#include <Poco/NumberParser.h>

#include <cstring>
#include <iostream>
#include <string>

#include "config/uISTPEnvironment.h"
#include "platform/uPlatform.h"
#include "tools/uSubstituteTerminal.h"

namespace {

// The training terminal's port: the photo folder follows from it.
constexpr unsigned kDefaultPort = 44003;

const char kUsage[] =
    "usage: istp-terminal [--port N] [--station DIR]\n"
    "  Substitute ISTP-SC terminal on 127.0.0.1:N (default 44003). Every inspection code\n"
    "  succeeds with demo vehicle and measurement data. With --station, accepted photos are\n"
    "  filed as ISTP-SC files them, in the photo tree of the port's environment on the drive C\n"
    "  of the station folder DIR (DIR/drive_c/ISTP-SC-SKOLENI/Photo/ for port 44003); a port\n"
    "  other than 44001 and 44003 has no photo tree.\n";

/// The port of "--port N" or "--port=N" and the folder of "--station DIR"; throws
/// Poco::SyntaxException for anything else.
std::uint16_t PortOption(int argc, char** argv, std::string& station) {
  unsigned port = kDefaultPort;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--port" && i + 1 < argc) {
      port = Poco::NumberParser::parseUnsigned(argv[++i]);
    } else if (argument.starts_with("--port=")) {
      port = Poco::NumberParser::parseUnsigned(argument.substr(7));
    } else if (argument == "--station" && i + 1 < argc) {
      station = argv[++i];
    } else {
      throw Poco::SyntaxException("unknown argument", argument);
    }
  }
  if (port == 0 || port > 65535) throw Poco::SyntaxException("port out of range");
  return static_cast<std::uint16_t>(port);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage;
    return 0;
  }
  // Before any thread exists, so that only the main thread takes the stop signals.
  platform::BlockTerminationSignals();
  try {
    std::string station;
    const std::uint16_t port = PortOption(argc, argv, station);
    TSubstituteTerminal terminal;
    terminal.SetRecording(false);
    const std::string root = EnvironmentRoot(port);
    if (!station.empty() && !root.empty()) {
      // The station's drive C, mapped as the server maps it, so both name the same photo folders.
      platform::SetProgramFolder(station);
      terminal.SetPhotoRoot(platform::NativePath(root));
    }
    terminal.SetDefaultScript(DemoScript());
    terminal.Start(port);
    std::cout << "ISTP-SC substitute terminal on " << terminal.Address() << std::endl;
    platform::WaitForTerminationSignal();
    terminal.Stop();
    return 0;
  } catch (const Poco::Exception& error) {
    std::cerr << "istp-terminal: " << error.displayText() << "\n" << kUsage;
    return 1;
  }
}
