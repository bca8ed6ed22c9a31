// station-database: creates a station database file with the base schema, and with --demo the
// demo data, for the demo station.
//   station-database [--demo] <database file>
#include <exception>
#include <iostream>
#include <string>

#include "tools/uStationDatabase.h"

int main(int argc, char* argv[]) {
  const bool demo = argc == 3 && std::string(argv[1]) == "--demo";
  if (argc != 2 && !demo) {
    std::cerr << "Usage: station-database [--demo] <database file>" << std::endl;
    return 2;
  }
  try {
    stationdb::CreateStationDatabase(argv[argc - 1], demo);
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
    return 1;
  }
  return 0;
}
