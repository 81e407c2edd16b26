// Next to nothing, in C++: a string and a caught exception, so that the C++ runtime is
// linked and started as in VORAK. Its peak resident size is the floor for VORAK's.
#include <cstdio>
#include <stdexcept>
#include <string>

int main(int argc, char**) {
  std::string text(static_cast<std::size_t>(argc) * 40, 'x');
  try {
    if (argc > 0) throw std::runtime_error(text);
  } catch (const std::exception& error) {
    return error.what()[0] == 'x' ? 0 : 1;
  }
  std::puts(text.c_str());
  return 0;
}
