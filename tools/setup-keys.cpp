// setup-keys: sets and reads single keys of a station's "SetupApp.xml" with the server's own
// settings writer, so that everything else in the file stays as it is. For scripts (the demo).
//   setup-keys FILE section/key=value ...   sets the keys
//   setup-keys FILE section/key ...         prints each key's text on a line of its own
// Both kinds may be mixed: the keys are set first, then the asked ones read back from the file.
#include <Poco/Exception.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/dmAppSetting.h"

namespace {

struct TArgument {
  std::string section;
  std::string key;
  std::string value;
  bool set = false;
};

bool Parse(const std::string& text, TArgument& argument) {
  const auto slash = text.find('/');
  const auto equals = text.find('=');
  if (slash == std::string::npos || slash == 0 || (equals != std::string::npos && equals < slash)) {
    return false;
  }
  argument.section = text.substr(0, slash);
  argument.key = text.substr(slash + 1, equals == std::string::npos ? equals : equals - slash - 1);
  argument.set = equals != std::string::npos;
  if (argument.set) argument.value = text.substr(equals + 1);
  return !argument.key.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: setup-keys FILE section/key[=value] ...\n");
    return 2;
  }
  const std::string path = argv[1];
  std::vector<TSetupKey> changes;
  std::vector<TArgument> asked;
  for (int i = 2; i < argc; ++i) {
    TArgument argument;
    if (!Parse(argv[i], argument)) {
      std::fprintf(stderr, "setup-keys: \"%s\" is not section/key or section/key=value\n", argv[i]);
      return 2;
    }
    if (argument.set) {
      changes.push_back({argument.section, argument.key, argument.value});
    } else {
      asked.push_back(argument);
    }
  }
  try {
    if (!changes.empty()) WriteSetupKeys(path, changes);
    for (const TArgument& argument : asked) {
      std::printf("%s\n", ReadSetupKey(path, argument.section, argument.key).c_str());
    }
  } catch (const Poco::Exception& error) {
    std::fprintf(stderr, "setup-keys: %s: %s\n", path.c_str(), error.displayText().c_str());
    return 1;
  }
  return 0;
}
