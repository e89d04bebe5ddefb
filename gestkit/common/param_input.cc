#include "gestkit/common/param_input.h"

#include "gestkit/common/exit_status.h"

namespace gestkit {

int open_param_input(const std::string& path, htk::ParamReader* reader, std::FILE* err) {
  std::string why;
  if (reader->open(path, &why)) return kExitOk;
  std::fprintf(err, "gestkit: %s: %s\n", path.c_str(), why.c_str());
  const bool unreadable = reader->fault() == htk::ParamFault::kCannotOpen ||
                          reader->fault() == htk::ParamFault::kReadError;
  return unreadable ? kExitTrouble : kExitFound;
}

std::string frame_read_message(const std::string& path, const std::string& why) {
  return path + ": " + (why.empty() ? "the file ended early" : why);
}

}  // namespace gestkit
