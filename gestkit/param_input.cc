#include "param_input.h"

#include "options.h"

namespace gestkit {

bool open_param_input(const std::string& path, htk::ParamReader* reader, std::string* message,
                      int* status) {
  std::string why;
  if (reader->open(path, &why)) return true;
  const bool unreadable = reader->fault() == htk::ParamFault::kCannotOpen ||
                          reader->fault() == htk::ParamFault::kReadError;
  *message = path + ": " + why;
  *status = unreadable ? kExitTrouble : kExitFound;
  return false;
}

std::string frame_read_message(const std::string& path, const std::string& why) {
  return path + ": " + (why.empty() ? "the file ended early" : why);
}

}  // namespace gestkit
