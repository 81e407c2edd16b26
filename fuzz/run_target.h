// The body of every fuzz target: check one input, and stop with the broken property
// named when it fails, so that libFuzzer keeps the input as a crash.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "properties.h"

namespace vorak::fuzz {

inline void runTarget(Target target, const std::uint8_t* data, std::size_t size) {
  const std::string fault =
      check(target, std::string_view(reinterpret_cast<const char*>(data), size));
  if (fault.empty()) return;
  std::fprintf(stderr, "%s: property broken: %s\n", std::string(targetName(target)).c_str(),
               fault.c_str());
  std::abort();
}

}  // namespace vorak::fuzz
