// Placeholder until the interpreter is built.
#include <cstdio>

int main() {
  std::fputs("vorak-cmd: not built yet\n", stderr);
  return 1;
}
