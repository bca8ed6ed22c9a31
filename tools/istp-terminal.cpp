// istp-terminal: the substitute ISTP-SC terminal of the demo station. Listens on 127.0.0.1,
// answers every call with the demo script, and runs until SIGTERM or SIGINT.
#include <Poco/Exception.h>
#include <Poco/NumberParser.h>

#include <cstring>
#include <iostream>
#include <string>

#include "platform/uPlatform.h"
#include "tools/uSubstituteTerminal.h"

namespace {

// The training terminal's port: the photo folder follows from it.
constexpr unsigned kDefaultPort = 44003;

const char kUsage[] =
    "usage: istp-terminal [--port N] [--photo-root DIR]\n"
    "  Substitute ISTP-SC terminal on 127.0.0.1:N (default 44003). Every inspection code\n"
    "  succeeds with demo vehicle and measurement data. With --photo-root, accepted photos\n"
    "  are filed below DIR/Photo/ as ISTP-SC files them.\n";

/// The port of "--port N" or "--port=N" and the folder of "--photo-root DIR"; throws
/// Poco::SyntaxException for anything else.
std::uint16_t PortOption(int argc, char** argv, std::string& photo_root) {
  unsigned port = kDefaultPort;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--port" && i + 1 < argc) {
      port = Poco::NumberParser::parseUnsigned(argv[++i]);
    } else if (argument.starts_with("--port=")) {
      port = Poco::NumberParser::parseUnsigned(argument.substr(7));
    } else if (argument == "--photo-root" && i + 1 < argc) {
      photo_root = argv[++i];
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
    std::string photo_root;
    const std::uint16_t port = PortOption(argc, argv, photo_root);
    TSubstituteTerminal terminal;
    terminal.SetRecording(false);
    terminal.SetPhotoRoot(photo_root);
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
