// Replays, in the g++ build (and so under the sanitizers in `make test`), the inputs at
// the limits and every input that a fuzz run ever found breaking a property
// (fuzz/corpus/<target>/), against the same properties the fuzz targets check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../fuzz/properties.h"

namespace vorak::fuzz {
namespace {

constexpr Target targets[] = {Target::readLine, Target::readItem, Target::shapeFileName};

std::string bytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(FuzzReplay, InputsAtTheLimitsKeepEveryProperty) {
  for (const Target target : targets) {
    const auto seeds = limitSeeds(target);
    EXPECT_FALSE(seeds.empty()) << targetName(target);
    for (const auto& [name, bytes] : seeds) {
      EXPECT_EQ(check(target, bytes), "") << targetName(target) << " seed " << name;
    }
  }
}

TEST(FuzzReplay, EveryKeptInputKeepsEveryProperty) {
  const std::filesystem::path corpus = std::filesystem::path(VORAK_SOURCE_DIR) / "fuzz" / "corpus";
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  int replayed = 0;
  for (const Target target : targets) {
    const auto directory = corpus / std::string(targetName(target));
    if (!std::filesystem::is_directory(directory)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      if (!entry.is_regular_file() || entry.path().filename().string().front() == '.') continue;
      EXPECT_EQ(check(target, bytesOf(entry.path())), "") << entry.path();
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0) << "no kept input under " << corpus;
}

}  // namespace
}  // namespace vorak::fuzz
