/*
 * Hands RunEntryPoint a callable that builds the argument list.
 */
#include <string>
#include <vector>

#include "driver/entry.h"

int main(int argc, char** argv) {
  // When argc is 0, both ends are argv: an empty list.
  return tavik::RunEntryPoint(
      [&] { return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc); });
}
