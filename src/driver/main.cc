#include <iostream>
#include <string>
#include <vector>

#include "driver/command_line.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tavik::Main(args, std::cout, std::cerr);
}
