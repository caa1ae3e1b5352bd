#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/command_line.h"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return tavik::Main(args, std::cout, std::cerr);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {  // a size beyond what any allocation can give
  }
  // A literal: writing it allocates nothing. Every output file is still as it was,
  // since a file is replaced only once its new text is complete.
  std::cerr << "tavik: out of memory" << std::endl;
  return tavik::kExitOutOfMemory;
}
