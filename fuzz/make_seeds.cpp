// Writes the inputs at the limits of each target into DIRECTORY/<target>/, as the seeds
// that a fuzz run starts from.
//
//   make_seeds DIRECTORY
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "properties.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIRECTORY\n");
    return 2;
  }
  using vorak::fuzz::Target;
  for (const Target target : {Target::readLine, Target::readItem, Target::shapeFileName}) {
    const std::filesystem::path directory =
        std::filesystem::path(argv[1]) / std::string(vorak::fuzz::targetName(target));
    std::filesystem::create_directories(directory);
    for (const auto& [name, bytes] : vorak::fuzz::limitSeeds(target)) {
      std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) {
        std::fprintf(stderr, "make_seeds: cannot write %s\n", (directory / name).c_str());
        return 1;
      }
    }
  }
  return 0;
}
