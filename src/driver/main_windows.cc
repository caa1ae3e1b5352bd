// The Windows entry point: the arguments arrive as UTF-16 and are handed on
// as UTF-8, like every path inside the program.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "driver/entry.h"
#include "driver/platform.h"

int wmain(int argc, wchar_t** argv) {
  // The texts are written as they are: CR LF line ends stay CR LF and a
  // chunk read from standard input is not cut at a ^Z.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Messages carry UTF-8 path names; a console shows them as such while the
  // program runs, and gets its own code page back afterwards.
  const UINT consoleCodePage = ::GetConsoleOutputCP();
  ::SetConsoleOutputCP(CP_UTF8);

  const int status = tavik::RunEntryPoint([&] {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(tavik::Utf8FromWide(argv[i]));
    return args;
  });
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  if (consoleCodePage != 0) ::SetConsoleOutputCP(consoleCodePage);
  return status;
}
