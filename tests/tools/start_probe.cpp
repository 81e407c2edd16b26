// Says whether a start that the system cannot make is refused here, for the shell tests:
// exits 0 where it is, else writes why not (as under qemu-user) and exits 1.
#include <iostream>

#include "support/child_process.h"

int main() {
  const std::string why = vorak::testing::startsAreNotRefusedHere();
  if (why.empty()) return 0;
  std::cout << why << '\n';
  return 1;
}
