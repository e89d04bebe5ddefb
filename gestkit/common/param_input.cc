#include "gestkit/common/param_input.h"

#include <unistd.h>

#include <cerrno>

#include "gestkit/common/exit_status.h"
#include "htk/regular_file.h"
#include "htk/text.h"
#include "htk/unique_file.h"

namespace gestkit {

int open_param_input(const std::string& path, htk::ParamReader* reader, std::FILE* err,
                     bool* textRecording) {
  if (textRecording != nullptr) *textRecording = false;
  htk::Error why;
  if (reader->open(path, &why, htk::Compressed::kDecode)) return kExitOk;
  const bool unreadable =
      why.code == htk::ErrorCode::kSystem || why.code == htk::ErrorCode::kNotRegular;
  if (!unreadable && looks_like_text_recording(path)) {
    if (textRecording != nullptr) {
      *textRecording = true;
      return kExitOk;
    }
    why.message = kTextRecordingMessage;
  }
  std::fprintf(err, "gestkit: %s: %s\n", htk::printable(path).c_str(),
               htk::printable(why.message).c_str());
  return unreadable ? kExitTrouble : kExitFound;
}

bool looks_like_text_recording(const std::string& path) {
  constexpr std::size_t kLooked = 1 << 16;
  htk::UniqueFd fd;
  htk::Error why;
  if (!htk::open_regular(path, &fd, &why)) return false;
  std::string head(kLooked, '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd.get(), &head[got], head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bool digit = false;
  for (std::size_t i = 0; i < got; ++i) {
    const char c = head[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '+' && c != '-' && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      return false;
    }
  }
  return digit;
}

std::string frame_read_message(const std::string& path, const htk::Error& why) {
  return path + ": " + (why.failed() ? why.message : "the file ended early");
}

}  // namespace gestkit
