// Writes a home BBS list file for the benchmarks: CR LF lines of 20 to 120 printable
// bytes, about 30 % of them beginning with "*", from a fixed seed, so that every run
// of the benchmarks reads the same bytes.
//
//   vorak-bench-lists SIZE_BYTES OUTPUT [SEED]
//
// Lines are added until the file holds at least SIZE_BYTES bytes; the last line ends
// in CR LF like the others. A line that does not begin with "*" begins with any other
// printable byte, blanks included, so " *x" is among the dropped lines.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// splitmix64: small, fast and the same on every machine.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  // The next 64 random bits.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // A number from 0 to bound - 1 (the bias is far below anything a benchmark sees).
  unsigned below(unsigned bound) { return static_cast<unsigned>(next() % bound); }

 private:
  std::uint64_t state_;
};

constexpr unsigned shortestLine = 20;
constexpr unsigned longestLine = 120;
constexpr unsigned starPercent = 30;
constexpr char firstPrintable = 0x20;
constexpr unsigned printableCount = 0x7F - 0x20;  // 0x20 to 0x7E

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s SIZE_BYTES OUTPUT [SEED]\n", argv[0]);
    return 2;
  }
  const unsigned long long size = std::strtoull(argv[1], nullptr, 10);
  const std::uint64_t seed = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 20240801;
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  Random random(seed);
  std::string line;
  unsigned long long written = 0;
  unsigned long long lines = 0;
  unsigned long long starred = 0;
  while (written < size) {
    const unsigned length = shortestLine + random.below(longestLine - shortestLine + 1);
    line.clear();
    if (random.below(100) < starPercent) {
      line += '*';
      ++starred;
    } else {
      // Any printable byte but "*": skip over it in the range.
      char first = static_cast<char>(firstPrintable + random.below(printableCount - 1));
      if (first >= '*') ++first;
      line += first;
    }
    while (line.size() < length) {
      line += static_cast<char>(firstPrintable + random.below(printableCount));
    }
    line += "\r\n";
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
      std::perror(argv[2]);
      return 1;
    }
    written += line.size();
    ++lines;
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  std::printf("%s: %llu bytes, %llu lines, %llu beginning with \"*\"\n", argv[2], written, lines,
              starred);
  return 0;
}
