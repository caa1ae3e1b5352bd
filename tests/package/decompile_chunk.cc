// decompile_chunk FILE: what `tavik -c --no-date --eol=crlf -- FILE` gives,
// through the library call.
#include <tavik/tavik.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: decompile_chunk FILE\n", stderr);
    return 64;
  }
  std::ifstream in(argv[1], std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  tavik::Options options;
  options.date = tavik::DateLine::kNone;
  options.name = argv[1];
  options.messages = tavik::MessageStyle::kNamed;
  const tavik::Decompilation d =
      tavik::Decompile({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, options);
  // Written by size, so a NUL byte in the text would not cut it short; messages go to standard
  // error, leaving standard output with the text alone.
  std::fwrite(d.text.data(), 1, d.text.size(), stdout);
  std::fputs(d.messages.c_str(), stderr);
  return d.status;
}
