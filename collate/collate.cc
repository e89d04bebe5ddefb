#include "collate/collate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "htk/mlf.h"
#include "htk/unique_file.h"
#include "htk/whole_file.h"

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

// A file on disk, so that the output is never read as a label file.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;
};

FileId id_of(const struct stat& st) { return FileId{st.st_dev, st.st_ino, true}; }

bool same_file(const FileId& a, const FileId& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

// The identity of the file at path, links followed; unknown when there is none.
FileId path_id(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? id_of(st) : FileId();
}

FileId fd_id(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? id_of(st) : FileId();
}

// name as opened from dir: as listed when absolute or dir is ".".
std::string in_dir(const std::string& dir, const std::string& name) {
  if (dir == "." || name.front() == '/') return name;
  return dir + "/" + name;
}

// One run: where it reads and writes, its messages and its one buffer.
struct Run {
  Run(const std::string& dir_, std::FILE* messages_) : dir(dir_), messages(messages_) {}

  std::string dir;
  std::FILE* messages;
  std::FILE* out = nullptr;
  FileId outputs[2];  // the temporary file written, and labels.mlf as it was
  std::unique_ptr<char[]> chunk;
  int status = kExitCollated;
  int writeError = 0;  // errno of the first failed write to out

  // "collate: OBJECT: CAUSE"; a NUL in the object is shown as "\0".
  void report(const std::string& object, const std::string& cause) {
    std::string line = "collate: ";
    for (char c : object) {
      if (c == '\0') line += "\\0"; else line += c;
    }
    line += ": " + cause + "\n";
    std::fwrite(line.data(), 1, line.size(), messages);
  }
};

// Why a listed name cannot name a label file, or "" when it can.
std::string name_problem(const std::string& name) {
  if (name.size() > kMaxNameBytes) {
    return "the name is longer than " + std::to_string(kMaxNameBytes) + " bytes";
  }
  if (name.find('\0') != std::string::npos) return "the name holds a NUL byte";
  if (!htk::is_mlf_pattern_name(name)) {
    return "the name holds a double quote, which cannot stand in a pattern line";
  }
  return "";
}

// Why an open file is not read as a label file, or "" when it is read.
std::string file_problem(const Run& run, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (S_ISFIFO(st.st_mode)) return "is a FIFO, not a regular file";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device, not a regular file";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  for (const FileId& output : run.outputs) {
    if (same_file(id_of(st), output)) return std::string("is the output file ") + kOutputFile;
  }
  return "";
}

// Opens a listed file without blocking (a FIFO or a device never stalls the
// run) and keeps it only when it is a regular file other than the output.
// Returns -1 with the reason in *err otherwise.
int open_label_file(const Run& run, const std::string& name, std::string* err) {
  const std::string path = in_dir(run.dir, name);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *err = std::strerror(errno);
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *err = std::strerror(errno);
  } else {
    *err = file_problem(run, st);
  }
  if (!err->empty()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Writes the entry for one listed name: the pattern line "\"*/NAME\"\n",
// the file's text and the terminator. The file is opened and read once
// before anything is written, so a file that is refused or unreadable gets
// no entry; a later read error cuts the entry short. Returns false, with the
// reason in *err, when the entry is missing or cut short.
bool append_entry(Run* run, const std::string& name, std::string* err) {
  *err = name_problem(name);
  if (!err->empty()) return false;
  htk::UniqueFd fd(open_label_file(*run, name, err));
  if (!fd.valid()) return false;
  char* chunk = run->chunk.get();
  ssize_t got = read_some(fd.get(), chunk, kChunkBytes);
  if (got < 0) {
    *err = std::strerror(errno);
    return false;
  }
  const std::string pattern = htk::mlf_pattern_line(name);
  std::fwrite(pattern.data(), 1, pattern.size(), run->out);
  htk::MlfEntryWriter copier(run->out);
  while (got > 0) {
    copier.feed(chunk, static_cast<std::size_t>(got));
    got = read_some(fd.get(), chunk, kChunkBytes);
  }
  const bool whole = got == 0;
  if (!whole) *err = std::string("read failed, entry cut short: ") + std::strerror(errno);
  copier.finish();
  return whole;
}

// Writes the header and one entry for each listed name, first (already
// read) included, to run->out. Returns false when labels.mlf cannot be
// completed: the list or the output failed.
bool write_entries(Run* run, std::FILE* list, std::string name) {
  std::fputs(htk::kMlfHeader, run->out);
  std::string err;
  for (bool haveName = !name.empty(); haveName; haveName = next_name(list, &name)) {
    if (!append_entry(run, name, &err)) {
      run->report(name.size() > kMaxNameBytes ? name.substr(0, 64) + "..." : name, err);
      run->status = kExitIncomplete;
    }
    if (std::ferror(run->out)) {  // a full disk: stop reading at once
      run->writeError = errno;
      return true;
    }
  }
  if (std::ferror(list)) {
    run->report(kListFile, std::string("read failed: ") + std::strerror(errno));
    return false;
  }
  return true;
}

// Opens labfiles and reads its first name into *first, so that a list that
// opens but cannot be read (a directory) fails before anything is written.
// Refuses a list that is labels.mlf itself: writing would replace the list.
htk::UniqueFile open_list(Run* run, std::string* first) {
  htk::UniqueFile list(std::fopen(in_dir(run->dir, kListFile).c_str(), "re"));
  if (!list) {
    run->report(kListFile, std::strerror(errno));
    return nullptr;
  }
  if (!next_name(list.get(), first) && std::ferror(list.get())) {
    run->report(kListFile, std::strerror(errno));
    return nullptr;
  }
  if (same_file(fd_id(fileno(list.get())), run->outputs[1])) {
    run->report(kListFile, std::string("is the output file ") + kOutputFile +
                               "; nothing written");
    return nullptr;
  }
  return list;
}

}  // namespace

bool next_name(std::FILE* list, std::string* name) {
  name->clear();
  int c = std::getc(list);
  while (c != EOF && is_space(c)) c = std::getc(list);
  while (c != EOF && !is_space(c)) {
    if (name->size() <= kMaxNameBytes) name->push_back(static_cast<char>(c));
    c = std::getc(list);
  }
  return !name->empty();
}

int run_collate_in(const std::string& dir, std::FILE* messages) {
  Run run(dir, messages);
  const std::string outPath = in_dir(dir, kOutputFile);
  run.outputs[1] = path_id(outPath);
  std::string first;
  htk::UniqueFile list = open_list(&run, &first);
  if (!list) return kExitFailed;

  htk::TempOutput temp;
  std::string err;
  if (!temp.create(outPath, &err)) {
    run.report(kOutputFile, err);
    return kExitFailed;
  }
  run.outputs[0] = fd_id(temp.fd());
  // The stream writes through its own descriptor; the temporary keeps its
  // own, which commit() closes and checks. The buffer outlives the stream.
  std::unique_ptr<char[]> outBuffer(new char[kChunkBytes]);
  run.chunk.reset(new char[kChunkBytes]);
  const int streamFd = ::fcntl(temp.fd(), F_DUPFD_CLOEXEC, 0);
  htk::UniqueFile out(streamFd < 0 ? nullptr : ::fdopen(streamFd, "w"));
  if (!out) {
    run.report(kOutputFile, std::strerror(errno));
    if (streamFd >= 0) ::close(streamFd);
    return kExitFailed;
  }
  std::setvbuf(out.get(), outBuffer.get(), _IOFBF, kChunkBytes);
  run.out = out.get();

  const bool complete = write_entries(&run, list.get(), first);
  if (!htk::close_checked(std::move(out))) {
    const int cause = run.writeError != 0 ? run.writeError : errno;
    run.report(kOutputFile, std::string("cannot write: ") + std::strerror(cause));
    return kExitFailed;
  }
  if (!complete) return kExitFailed;
  if (!temp.commit(&err)) {
    run.report(kOutputFile, err);
    return kExitFailed;
  }
  return run.status;
}

int run_collate() { return run_collate_in(".", stderr); }

}  // namespace collate
