#include "driver/output_file.h"

#include <clocale>

#include "driver/about.h"
#include "driver/platform.h"

namespace tavik {

std::vector<std::string> HeaderLines(std::time_t now) {
  std::tm local{};
  std::string when = "(date unknown)";
  if (LocalTime(now, local)) {
    char buffer[256];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%x %X", &local);
    if (n > 0) when.assign(buffer, n);
  }
  return {
      "-- Tavik version " + VersionText(),
      "-- " + when,
      "-- decompiled by Tavik, a decompiler for compiled Lua 4.0 files",
      "-- if you meet an error, please send the compiled file and this output file to " + ContactText(),
      "--",
  };
}

void UseUserLocale() {
  if (std::setlocale(LC_ALL, "") == nullptr) std::setlocale(LC_ALL, "C");
  std::setlocale(LC_NUMERIC, "C");
  std::setlocale(LC_CTYPE, "C");
}

bool WriteFileReplacing(const std::string& target, const std::string& content, std::string& error) {
  // A short name in the target's directory, so that a long target name cannot make it too long.
  NewFile temp;
  std::string reason;
  if (!CreateUniqueFile(target.substr(0, NameStart(target)) + ".tavik-", temp, reason)) {
    error = "cannot create a temporary file beside " + target + ": " + reason;
    return false;
  }
  bool ok = WriteAll(temp, content, reason) && SyncFile(temp, reason);
  std::string closeReason;
  if (!CloseFile(temp, closeReason) && ok) {
    ok = false;
    reason = closeReason;
  }
  if (!ok) {
    error = "cannot write " + temp.path + ": " + reason;
    RemoveFile(temp.path);
    return false;
  }
  if (!RenameOver(temp.path, target, reason)) {
    error = "cannot replace " + target + ": " + reason;
    RemoveFile(temp.path);
    return false;
  }
  return true;
}

}  // namespace tavik
