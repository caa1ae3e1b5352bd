#include "driver/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include "driver/about.h"

namespace tavik {

std::vector<std::string> HeaderLines(std::time_t now) {
  std::tm local{};
  std::string when = "(date unknown)";
  if (localtime_r(&now, &local) != nullptr) {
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

namespace {

std::string Reason(const char* what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + std::strerror(err);
}

bool WriteAll(int fd, const std::string& content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteFileReplacing(const std::string& target, const std::string& content, std::string& error) {
  // A short name in the target's directory, so that a long target name cannot make it too long.
  const std::size_t slash = target.rfind('/');
  std::string temp = (slash == std::string::npos ? std::string(".") : target.substr(0, slash)) + "/.tavik-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = Reason("cannot create a temporary file beside", target, errno);
    return false;
  }
  // mkstemp creates the file private; give it the mode a new file would get.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  bool ok = ::fchmod(fd, static_cast<mode_t>(0666 & ~mask)) == 0;
  if (ok) ok = WriteAll(fd, content);
  if (ok) ok = ::fsync(fd) == 0;
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    error = Reason("cannot write", temp, saved);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    error = Reason("cannot replace", target, errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace tavik
