// The smallest useful C++ program: the floor that bench/run.sh compares the
// plugin's start-up against.
#include <iostream>

int main() {
  std::cout << "startup floor\n";
  return 0;
}
