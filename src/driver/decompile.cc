#include "driver/decompile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "chunk/chunk_reader.h"
#include "chunk/load_error.h"
#include "chunk/loader.h"
#include "driver/list_all.h"
#include "driver/output_file.h"
#include "driver/reindent.h"

namespace tavik {

void PrintMessage(const std::string& text) { std::cerr << text << std::endl; }

namespace {

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += lines[i];
  }
  return out;
}

// A message must stay one line, whatever texts from the chunk it carries.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

std::string StopText(const TranslationStopped& stop) {
  return OneLine("decompilation stopped in " + stop.function() + " at instruction " + std::to_string(stop.pc()) +
                 ": " + stop.reason());
}

void LoadFailed(DecompileOutcome& out, const LoadError& e) {
  out.result = kResultLoadFailed;
  if (!e.diagnostic().empty()) out.diagnostics.push_back(e.diagnostic());
  out.error = OneLine(e.Report());
}

// The whole in-memory run; `lines` gets the output pass's lines (with the
// stop comment), `listing` the raw debug listing.
DecompileOutcome Run(std::span<const unsigned char> data, std::string_view name, RunContext& ctx, const ListStep& list,
                     std::vector<std::string>& listing, std::vector<std::string>& lines) {
  DecompileOutcome out;
  ChunkReader reader(data);
  std::unique_ptr<clsTF> root;
  try {
    const HeaderCheck header = CheckHeader(reader);
    if (header.status == HeaderStatus::kNotAChunk) {
      out.result = kResultNotAChunk;
      out.error = OneLine(std::string(name) + " is not a binary/compiled Lua file !");
    } else if (header.status == HeaderStatus::kBadFormat) {
      out.result = kResultBadFormat;
      out.error = OneLine(header.message);
    } else {
      LoadContext load;
      root = LoadFunction(reader, load);
    }
  } catch (const LoadError& e) {
    LoadFailed(out, e);
  } catch (const std::exception& e) {
    out.result = kResultLoadFailed;
    out.error = OneLine(std::string("load failed: ") + e.what());
  }
  if (out.result != kResultOk) {
    ctx.sLastError = out.error;
    return out;
  }

  ctx.OutputLines.clear();
  ctx.iIndent = 0;
  try {
    list(*root, ctx);
  } catch (const TranslationStopped& stop) {
    out.stop = stop;
  } catch (const std::exception& e) {
    out.stop = TranslationStopped(FunctionLabel(*root), 0, e.what());
  } catch (...) {
    out.stop = TranslationStopped(FunctionLabel(*root), 0, "unknown failure");
  }
  ctx.iIndent = 0;

  if (ctx.DebugMode) {
    listing.reserve(ctx.OutputLines.size());
    for (const OutputLine& line : ctx.OutputLines) listing.push_back(std::to_string(line.width) + line.text);
  }
  Reindent(ctx.OutputLines);
  lines = OutputPass(ctx.OutputLines);
  if (out.stop) {
    out.result = kResultStopped;
    out.error = StopText(*out.stop);
    ctx.sLastError = out.error;
    lines.push_back("-- " + out.error);
  }
  return out;
}

// Reads the whole file; only regular files, so a FIFO or device cannot block
// or feed the loader forever.
bool ReadInput(const std::string& path, std::vector<unsigned char>& data, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  const char* reason = nullptr;
  if (::fstat(fd, &st) != 0) {
    reason = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    reason = std::strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    reason = "not a regular file";
  }
  if (reason != nullptr) {
    error = "cannot open " + path + ": " + reason;
    ::close(fd);
    return false;
  }
  data.clear();
  data.reserve(static_cast<std::size_t>(st.st_size));
  unsigned char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    data.insert(data.end(), buffer, buffer + n);
  }
  ::close(fd);
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

DecompileOutcome DecompileInto(std::span<const unsigned char> data, std::string_view name, RunContext& ctx,
                               const ListStep& list) {
  std::vector<std::string> listing;
  std::vector<std::string> lines;
  DecompileOutcome out = Run(data, name, ctx, list, listing, lines);
  out.listing = Join(listing);
  out.source = Join(lines);
  return out;
}

DecompileOutcome DecompileBytes(std::span<const unsigned char> data, bool debug, std::string_view name) {
  RunContext ctx;
  ctx.DebugMode = debug;
  return DecompileInto(data, name, ctx, ListAll);
}

int DecompileFile(const std::string& input, const std::string& output, RunContext& ctx) {
  return DecompileFile(input, output, ctx, ListAll);
}

int DecompileFile(const std::string& input, const std::string& output, RunContext& ctx, const ListStep& list) {
  std::vector<unsigned char> data;
  std::string error;
  if (!ReadInput(input, data, error)) {
    ctx.sLastError = OneLine(error);
    PrintMessage(ctx.sLastError);
    return kResultCannotOpen;
  }

  std::vector<std::string> listing;
  std::vector<std::string> lines;
  const DecompileOutcome out = Run(data, input, ctx, list, listing, lines);
  for (const std::string& line : out.diagnostics) PrintMessage(line);
  if (out.result != kResultOk && out.result != kResultStopped) {
    PrintMessage(out.error);
    return out.result;
  }

  // A partial text never takes the place of the compiled file.
  const std::string target = out.stop && SameFile(input, output) ? input + ".Tavik" : output;
  std::string content;
  auto append = [&content](const std::vector<std::string>& part) {
    for (const std::string& line : part) {
      content += line;
      content += "\r\n";
    }
  };
  append(HeaderLines(std::time(nullptr)));
  append(listing);
  append(lines);

  if (out.stop) PrintMessage(out.error);
  if (!WriteFileReplacing(target, content, error)) {
    ctx.sLastError = OneLine(error);
    PrintMessage(ctx.sLastError);
    return kResultCannotWrite;
  }
  return out.result;
}

}  // namespace tavik
