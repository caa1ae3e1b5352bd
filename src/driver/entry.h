// What every command-line entry point does once it has its arguments: run
// Main on the standard streams, and turn running out of memory anywhere,
// while the arguments are read too, into one line and its own status.
#pragma once

#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "compiler/compile_stack.h"
#include "driver/command_line.h"
#include "driver/platform.h"

namespace tavik {

/// `readArgs()` gives the arguments after the program's name, as UTF-8.
template <typename ReadArgs>
int RunEntryPoint(ReadArgs readArgs) {
  // Before any file is opened: none may take a standard stream's number.
  OpenClosedStandardStreams();
  // From the start: temporary files are removed when a signal ends the run.
  StartSignalCleanup();
  int status = kExitOutOfMemory;
  bool outOfMemory = false;
  try {
    const std::vector<std::string> args = readArgs();
    status = Main(args, std::cout, std::cerr);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  } catch (const std::length_error&) {  // a size beyond what any allocation can give
    outOfMemory = true;
  }
  // Every thread the run started has ended before the process does.
  compiler::EndStackThreads();
  if (!outOfMemory) return status;
  // A literal: writing it allocates nothing. Every output file is still as it was,
  // since a file is replaced only once its new text is complete.
  std::cerr << "tavik: out of memory" << std::endl;
  return kExitOutOfMemory;
}

}  // namespace tavik
