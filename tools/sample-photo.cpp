// Writes a sample photo for the demo station: sample-photo FILE [WIDTH HEIGHT].
#include <fstream>
#include <iostream>
#include <string>

#include "tools/uSamplePhoto.h"

namespace {

const char kUsage[] = "usage: sample-photo FILE [WIDTH HEIGHT]\n";

bool AsksForHelp(const std::string& argument) { return argument == "--help" || argument == "-h"; }

}  // namespace

int main(int argc, char** argv) {
  // Checked before the argument count, so a leading --help succeeds whatever follows it.
  if (argc >= 2 && AsksForHelp(argv[1])) {
    std::cout << kUsage;
    return 0;
  }
  // The count includes the program name, so 3 would be a width without a height.
  if (argc != 2 && argc != 4) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    const int width = argc == 4 ? std::stoi(argv[2]) : 1600;
    const int height = argc == 4 ? std::stoi(argv[3]) : 1200;
    // Made before the file is opened, so a bad size leaves an existing file untouched.
    const std::string jpeg = SamplePhotoJpeg(width, height, 1, 6);
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file.write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
    file.close();
    // Checked after closing, so failures to open, write or flush all show here.
    if (!file) throw std::runtime_error(std::string("cannot write ") + argv[1]);
  } catch (const std::exception& error) {
    std::cerr << "sample-photo: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
