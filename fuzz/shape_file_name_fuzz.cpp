// libFuzzer target: shapeFileName against its properties (properties.h).
#include <cstddef>
#include <cstdint>

#include "run_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorak::fuzz::runTarget(vorak::fuzz::Target::shapeFileName, data, size);
  return 0;
}
