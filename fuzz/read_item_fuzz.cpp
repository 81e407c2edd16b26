// libFuzzer target: readItem against its properties (properties.h).
#include <cstddef>
#include <cstdint>

#include "run_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorak::fuzz::runTarget(vorak::fuzz::Target::readItem, data, size);
  return 0;
}
