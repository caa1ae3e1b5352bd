#include "driver/tools.h"

namespace tavik {

// Placeholders until the compiler lands.
int RunCompile(const std::string&, const std::string&, std::ostream&, std::ostream& err) {
  err << "tavik: --compile is not available in this build\n";
  return 70;
}

int RunVerify(const std::string&, std::ostream&, std::ostream& err) {
  err << "tavik: --verify is not available in this build\n";
  return 70;
}

}  // namespace tavik
