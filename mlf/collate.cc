#include "collate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mlf.h"

namespace collate {
namespace {

constexpr const char kListFile[] = "labfiles";
constexpr const char kOutputFile[] = "labels.mlf";
constexpr std::size_t kChunkBytes = 1 << 16;

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads up to size bytes, retrying on signals. Returns -1 on error.
ssize_t read_some(int fd, char* buffer, std::size_t size) {
  ssize_t got;
  do {
    got = ::read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

void report(const std::string& object, const std::string& cause) {
  std::fprintf(stderr, "collate: %s: %s\n", object.c_str(), cause.c_str());
}

}  // namespace

bool next_name(std::FILE* list, std::string* name) {
  name->clear();
  int c = std::getc(list);
  while (c != EOF && is_space(c)) c = std::getc(list);
  while (c != EOF && !is_space(c)) {
    name->push_back(static_cast<char>(c));
    c = std::getc(list);
  }
  return !name->empty();
}

FileId file_id(std::FILE* stream) {
  struct stat st;
  FileId id;
  if (::fstat(fileno(stream), &st) == 0) {
    id = FileId{static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino), true};
  }
  return id;
}

EntryResult append_entry(const std::string& name, std::FILE* out, const FileId& outputId,
                         std::string* err) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = std::strerror(errno);
    return EntryResult::kUnreadable;
  }
  // Reading the output itself would feed it its own growing text for ever.
  struct stat in;
  if (outputId.known && ::fstat(fd, &in) == 0 &&
      static_cast<unsigned long long>(in.st_dev) == outputId.device &&
      static_cast<unsigned long long>(in.st_ino) == outputId.inode) {
    *err = std::string("is the output file ") + kOutputFile;
    ::close(fd);
    return EntryResult::kUnreadable;
  }
  static char chunk[kChunkBytes];
  ssize_t got = read_some(fd, chunk, sizeof chunk);
  if (got < 0) {
    *err = std::strerror(errno);
    ::close(fd);
    return EntryResult::kUnreadable;
  }
  const std::string pattern = htk::mlf_pattern_line(name);
  std::fwrite(pattern.data(), 1, pattern.size(), out);
  htk::MlfEntryWriter copier(out);
  EntryResult result = EntryResult::kWritten;
  while (got > 0) {
    copier.feed(chunk, static_cast<std::size_t>(got));
    got = read_some(fd, chunk, sizeof chunk);
  }
  if (got < 0) {
    *err = std::string("read failed, entry cut short: ") + std::strerror(errno);
    result = EntryResult::kCutShort;
  }
  copier.finish();
  ::close(fd);
  return result;
}

int run_collate() {
  std::FILE* list = std::fopen(kListFile, "re");
  if (list == nullptr) {
    report(kListFile, std::strerror(errno));
    return kExitFailed;
  }
  // The first name is read before labels.mlf is touched: a list that opens
  // but cannot be read (a directory) fails like one that does not open.
  std::string name;
  bool haveName = next_name(list, &name);
  if (!haveName && std::ferror(list)) {
    report(kListFile, std::strerror(errno));
    std::fclose(list);
    return kExitFailed;
  }
  std::FILE* out = std::fopen(kOutputFile, "we");
  if (out == nullptr) {
    report(kOutputFile, std::strerror(errno));
    std::fclose(list);
    return kExitFailed;
  }
  static char outBuffer[kChunkBytes];
  std::setvbuf(out, outBuffer, _IOFBF, sizeof outBuffer);
  std::fputs(htk::kMlfHeader, out);

  int status = kExitCollated;
  std::string err;
  const FileId outputId = file_id(out);
  for (; haveName; haveName = next_name(list, &name)) {
    if (append_entry(name, out, outputId, &err) != EntryResult::kWritten) {
      report(name, err);
      status = kExitIncomplete;
    }
  }
  if (std::ferror(list)) {
    report(kListFile, std::string("read failed, list cut short: ") + std::strerror(errno));
    status = kExitIncomplete;
  }
  std::fclose(list);

  bool written = !std::ferror(out);
  written = (std::fclose(out) == 0) && written;
  if (!written) {
    report(kOutputFile, std::string("cannot write: ") + std::strerror(errno));
    return kExitFailed;
  }
  return status;
}

}  // namespace collate
