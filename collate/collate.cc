#include "collate/collate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "collate/collate_calls.h"
#include "htk/file_id.h"
#include "htk/file_names.h"
#include "htk/mlf.h"
#include "htk/regular_file.h"
#include "htk/text.h"
#include "htk/unique_file.h"
#include "htk/whole_file.h"

namespace collate {
namespace {

std::FILE* real_open_list(const char* path) { return std::fopen(path, "re"); }
ssize_t real_read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }

}  // namespace

detail::ReadCalls detail::gReadCalls = {real_open_list, real_read};

namespace {

using detail::gReadCalls;

constexpr std::size_t kChunkBytes = 1 << 16;

// Reads up to size bytes, retrying on signals. Returns -1 on error.
ssize_t read_some(int fd, char* buffer, std::size_t size) {
  ssize_t got;
  do {
    got = gReadCalls.read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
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
  htk::FileId outputs[2];  // the temporary file written, and labels.mlf as it was
  std::unique_ptr<char[]> chunk;
  int status = kExitCollated;
  int writeError = 0;  // errno of the first failed write to out

  // "collate: OBJECT: CAUSE", with the object's control characters escaped.
  void report(const std::string& object, const std::string& cause) {
    const std::string line = "collate: " + htk::printable(object) + ": " + cause + "\n";
    std::fwrite(line.data(), 1, line.size(), messages);
  }
};

// The failure of the system call that has just failed, in strerror's
// words after prefix.
bool fail_call(htk::Error* err, const std::string& prefix = "") {
  const int error = errno;
  return htk::fail_errno(err, error, prefix + std::strerror(error));
}

// True when a listed name can name a label file; else false with the
// reason in *err (kLimit, kInvalid).
bool name_usable(const std::string& name, htk::Error* err) {
  if (name.size() > kMaxNameBytes) {
    return htk::fail(err, htk::ErrorCode::kLimit,
                     "the name is longer than " + std::to_string(kMaxNameBytes) + " bytes");
  }
  if (name.find('\0') != std::string::npos) {
    return htk::fail(err, htk::ErrorCode::kInvalid, "the name holds a NUL byte");
  }
  if (!htk::is_mlf_pattern_name(name)) {
    return htk::fail(err, htk::ErrorCode::kInvalid,
                     "the name holds a double quote, which cannot stand in a pattern line");
  }
  return true;
}

// True when an open file is read as a label file: a regular file other
// than the output. Else false with the reason in *err.
bool file_readable(const Run& run, const struct stat& st, htk::Error* err) {
  if (S_ISDIR(st.st_mode)) {
    // In the system's words, as collate has always said it.
    return htk::fail(err, htk::ErrorCode::kNotRegular, std::strerror(EISDIR), EISDIR);
  }
  if (!htk::is_regular_mode(st.st_mode, err)) return false;
  for (const htk::FileId& output : run.outputs) {
    if (htk::same_file(htk::file_id_of(st), output)) {
      return htk::fail(err, htk::ErrorCode::kInvalid,
                       std::string("is the output file ") + htk::kMlfName);
    }
  }
  return true;
}

// Opens a listed file without blocking (a FIFO or a device never stalls the
// run) into *fd, and keeps it only when it is a regular file other than the
// output. Returns false with the reason in *err otherwise.
bool open_label_file(const Run& run, const std::string& name, htk::UniqueFd* fd,
                     htk::Error* err) {
  const std::string path = in_dir(run.dir, name);
  fd->reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd->valid()) return fail_call(err);
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) {
    fail_call(err);
  } else if (file_readable(run, st, err)) {
    return true;
  }
  fd->reset();
  return false;
}

// Writes the entry for one listed name: the pattern line "\"*/NAME\"\n",
// the file's text and the terminator. The file is opened and read once
// before anything is written, so a file that is refused or unreadable gets
// no entry; a later read error cuts the entry short. Returns false, with the
// reason in *err, when the entry is missing or cut short.
bool append_entry(Run* run, const std::string& name, htk::Error* err) {
  htk::UniqueFd fd;
  if (!name_usable(name, err) || !open_label_file(*run, name, &fd, err)) return false;
  char* chunk = run->chunk.get();
  ssize_t got = read_some(fd.get(), chunk, kChunkBytes);
  if (got < 0) return fail_call(err);
  const std::string pattern = htk::mlf_pattern_line(name);
  std::fwrite(pattern.data(), 1, pattern.size(), run->out);
  htk::MlfEntryWriter copier(run->out);
  while (got > 0) {
    copier.feed(chunk, static_cast<std::size_t>(got));
    got = read_some(fd.get(), chunk, kChunkBytes);
  }
  const bool whole = got == 0;
  if (!whole) fail_call(err, "read failed, entry cut short: ");
  copier.finish();
  return whole;
}

// Writes the header and one entry for each listed name, first (already
// read) included, to run->out. Returns false when labels.mlf cannot be
// completed: the list or the output failed.
bool write_entries(Run* run, std::FILE* list, std::string name) {
  std::fputs(htk::kMlfHeader, run->out);
  htk::Error err;
  for (bool haveName = !name.empty(); haveName; haveName = next_name(list, &name)) {
    if (!append_entry(run, name, &err)) {
      run->report(name.size() > kMaxNameBytes ? name.substr(0, 64) + "..." : name, err.message);
      run->status = kExitIncomplete;
    }
    if (std::ferror(run->out)) {  // a full disk: stop reading at once
      run->writeError = errno;
      return true;
    }
  }
  if (std::ferror(list)) {
    run->report(htk::kLabelListName, std::string("read failed: ") + std::strerror(errno));
    return false;
  }
  return true;
}

// Opens labfiles into *list and reads its first name into *first, so that a
// list that opens but cannot be read (a directory) fails before anything is
// written. Refuses a list that is labels.mlf itself: writing would replace
// the list. Returns false with the reason in *err.
bool open_list(const Run& run, htk::UniqueFile* list, std::string* first, htk::Error* err) {
  list->reset(gReadCalls.open_list(in_dir(run.dir, htk::kLabelListName).c_str()));
  if (!*list || (!next_name(list->get(), first) && std::ferror(list->get()))) {
    return fail_call(err);
  }
  if (htk::same_file(htk::fd_id(fileno(list->get())), run.outputs[1])) {
    return htk::fail(err, htk::ErrorCode::kInvalid,
                     std::string("is the output file ") + htk::kMlfName + "; nothing written");
  }
  return true;
}

}  // namespace

bool next_name(std::FILE* list, std::string* name) {
  name->clear();
  int c = std::getc(list);
  while (c != EOF && htk::is_space(c)) c = std::getc(list);
  while (c != EOF && !htk::is_space(c)) {
    if (name->size() <= kMaxNameBytes) name->push_back(static_cast<char>(c));
    c = std::getc(list);
  }
  // A name that a failed read cut short names no file: the list failed.
  return !name->empty() && !std::ferror(list);
}

int run_collate_in(const std::string& dir, std::FILE* messages) {
  Run run(dir, messages);
  const std::string outPath = in_dir(dir, htk::kMlfName);
  run.outputs[1] = htk::path_id(outPath.c_str());
  std::string first;
  htk::Error listed;
  htk::UniqueFile list;
  if (!open_list(run, &list, &first, &listed)) {
    run.report(htk::kLabelListName, listed.message);
    return kExitFailed;
  }

  htk::TempOutput temp;
  htk::Error err;  // TempOutput's reason
  if (!temp.create(outPath, &err)) {
    run.report(htk::kMlfName, err.message);
    return kExitFailed;
  }
  run.outputs[0] = htk::fd_id(temp.fd());
  // The stream writes through its own descriptor; the temporary keeps its
  // own, which commit() closes and checks. The buffer outlives the stream.
  std::unique_ptr<char[]> outBuffer(new char[kChunkBytes]);
  run.chunk.reset(new char[kChunkBytes]);
  const int streamFd = ::fcntl(temp.fd(), F_DUPFD_CLOEXEC, 0);
  htk::UniqueFile out(streamFd < 0 ? nullptr : ::fdopen(streamFd, "w"));
  if (!out) {
    run.report(htk::kMlfName, std::strerror(errno));
    if (streamFd >= 0) ::close(streamFd);
    return kExitFailed;
  }
  std::setvbuf(out.get(), outBuffer.get(), _IOFBF, kChunkBytes);
  run.out = out.get();

  const bool complete = write_entries(&run, list.get(), first);
  if (!htk::close_checked(std::move(out))) {
    const int cause = run.writeError != 0 ? run.writeError : errno;
    run.report(htk::kMlfName, std::string("cannot write: ") + std::strerror(cause));
    return kExitFailed;
  }
  if (!complete) return kExitFailed;
  if (!temp.commit(&err)) {
    run.report(htk::kMlfName, err.message);
    return kExitFailed;
  }
  return run.status;
}

int run_collate() { return run_collate_in(".", stderr); }

}  // namespace collate
