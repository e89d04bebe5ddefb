#include "converter/gestconv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "converter/row_reader.h"
#include "htk/file_names.h"
#include "htk/htk_format.h"
#include "htk/label_file.h"
#include "htk/param_file.h"
#include "htk/regular_file.h"
#include "htk/signals.h"
#include "htk/text.h"
#include "htk/unique_file.h"
#include "htk/whole_file.h"

namespace gestconv {
namespace {

constexpr const char kUsage[] = "usage: gestconv GESTURE EXAMPLE\n";

bool fail(ConversionResult* result, Stage stage, const std::string& path, const htk::Error& why) {
  result->stage = stage;
  result->error = {path, why.message};
  result->code = why.code;
  result->errnum = why.errnum;
  return false;
}

// The failure of the system call that has just failed: strerror's text,
// after what when given ("cannot read: ...").
htk::Error call_failure(const char* what = nullptr) {
  const int error = errno;
  htk::Error e;
  htk::fail_errno(&e, error, std::string(what ? what : "") + (what ? ": " : "") +
                                 std::strerror(error));
  return e;
}

// Makes the temporary for an output, after the checks that opening the
// final name for writing would have made: it may not be a folder, and an
// existing file must be writable. Notes the identity of a file already
// standing under the final name, if any.
bool prepare_output(const std::string& path, bool knownAbsent, htk::TempOutput* out, bool* exists,
                    FileId* id, htk::Error* err) {
  struct stat st;
  *exists = !knownAbsent && ::stat(path.c_str(), &st) == 0;
  if (*exists) {
    *id = htk::file_id_of(st);
    if (S_ISDIR(st.st_mode)) {
      return htk::fail(err, htk::ErrorCode::kNotRegular, std::strerror(EISDIR), EISDIR);
    }
    if (::access(path.c_str(), W_OK) != 0) return *err = call_failure(), false;
  }
  return out->create(path, err);
}

// The files of a conversion while it runs.
struct OpenFiles {
  htk::UniqueFd data;
  htk::TempOutput label;
  htk::TempOutput param;
  htk::UniqueFile time;
  // What stands under the outputs' final names before the run.
  bool outputExists[2] = {false, false};
  FileId existingOutput[2];
};

// An input opened without blocking is read as data when it is a regular
// file or a folder (whose first read fails); the flag then goes, as it does
// nothing for them. False with the reason in *err for a FIFO or a device.
bool readable_input(int fd, htk::Error* err) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return *err = call_failure("cannot read"), false;
  if (!S_ISDIR(st.st_mode) && !htk::is_regular_mode(st.st_mode, err)) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

bool open_files(const ConversionPaths& paths, OpenFiles* f, ConversionResult* result) {
  htk::Error err;
  // Neither input is waited on: a FIFO or a device is refused, a folder
  // fails at its first read, as it always has.
  f->data.reset(::open(paths.data.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!f->data.valid()) return fail(result, Stage::kOpenData, paths.data, call_failure());
  if (!readable_input(f->data.get(), &err)) return fail(result, Stage::kOpenData, paths.data, err);
  if (!prepare_output(paths.label, paths.outputsKnownAbsent, &f->label, &f->outputExists[0],
                      &f->existingOutput[0], &err)) {
    return fail(result, Stage::kOpenLabel, paths.label, err);
  }
  if (!prepare_output(paths.param, paths.outputsKnownAbsent, &f->param, &f->outputExists[1],
                      &f->existingOutput[1], &err)) {
    return fail(result, Stage::kOpenParam, paths.param, err);
  }
  htk::UniqueFd time(::open(paths.time.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!time.valid()) return fail(result, Stage::kOpenTime, paths.time, call_failure());
  if (!readable_input(time.get(), &err)) return fail(result, Stage::kOpenTime, paths.time, err);
  f->time.reset(::fdopen(time.get(), "r"));
  if (f->time == nullptr) return fail(result, Stage::kOpenTime, paths.time, call_failure());
  time.release();
  return true;
}

// Refuses an output whose final name is one of the inputs (a link): the
// conversion would replace the recording it reads.
bool check_not_inputs(const ConversionPaths& paths, const OpenFiles& f, ConversionResult* result) {
  result->inputs[0] = htk::fd_id(f.data.get());
  if (!result->inputs[0].known) return fail(result, Stage::kSameFile, paths.data, call_failure());
  result->inputs[1] = htk::fd_id(fileno(f.time.get()));
  if (!result->inputs[1].known) return fail(result, Stage::kSameFile, paths.time, call_failure());
  const std::string* outputs[] = {&paths.label, &paths.param};
  const char* inputNames[] = {"gesture data file", "time file"};
  const std::string* inputPaths[] = {&paths.data, &paths.time};
  for (int o = 0; o < 2; ++o) {
    if (!f.outputExists[o]) continue;
    for (int i = 0; i < 2; ++i) {
      if (htk::same_file(f.existingOutput[o], result->inputs[i])) {
        htk::Error same;
        htk::fail(&same, htk::ErrorCode::kInvalid,
                  std::string("is the same file as the ") + inputNames[i] + " " + *inputPaths[i] +
                      "; converting would replace the recording");
        return fail(result, Stage::kSameFile, *outputs[o], same);
      }
    }
  }
  return true;
}

// Reads the rows and writes their samples behind the header's place as
// they are made.
// FNV-1a over 64-bit words, fed in pieces of any size: a fingerprint that
// tells data files apart, not a check against tampering.
class DataHash {
 public:
  void feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      word_ |= uint64_t{static_cast<unsigned char>(data[i])} << (8 * filled_);
      if (++filled_ == 8) mix();
    }
  }
  uint64_t value() {
    if (filled_ > 0) mix();
    return hash_;
  }

 private:
  void mix() {
    hash_ = (hash_ ^ word_) * 0x100000001B3u;
    word_ = 0;
    filled_ = 0;
  }
  uint64_t hash_ = 0xCBF29CE484222325u;
  uint64_t word_ = 0;
  int filled_ = 0;
};

bool stream_rows(const ConversionPaths& paths, OpenFiles* f, RowReader* rows,
                 const ReadBuffer& buffer, ConversionResult* result) {
  htk::Error err;
  if (::lseek(f->param.fd(), static_cast<off_t>(htk::kHeaderBytes), SEEK_SET) < 0) {
    return fail(result, Stage::kWrite, paths.param, call_failure("cannot write"));
  }
  char* const chunk = buffer.data();
  DataHash hash;
  for (bool more = true; more;) {
    // A program that stops at a stop signal stops here, at its next piece,
    // rather than race on to the renames.
    if (paths.endAtStopSignal) htk::end_if_stopped();
    const ssize_t got = ::read(f->data.get(), chunk, ReadBuffer::kBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(result, Stage::kReadRows, paths.data, call_failure("cannot read"));
    more = got > 0;
    hash.feed(chunk, static_cast<std::size_t>(got));
    const bool parsed = more ? rows->feed(chunk, static_cast<std::size_t>(got), &err)
                             : rows->finish(&err);
    if (!parsed) return fail(result, Stage::kReadRows, paths.data, err);
    if (!htk::write_all(f->param.fd(), rows->ready_data(), rows->ready_bytes(), &err)) {
      return fail(result, Stage::kWrite, paths.param, err);
    }
    rows->release_ready();
  }
  result->dataHash = hash.value();
  return true;
}

std::string period_warning(int32_t duration, int32_t frames, int32_t sampPeriod) {
  std::string why;
  if (duration < 0) {
    why = "the duration is negative";
  } else if (duration == 0) {
    why = "the duration is 0";
  } else {
    why = "the duration, " + std::to_string(duration) + ", is smaller than the frame count, " +
          std::to_string(frames);
  }
  return "warning: sampPeriod is " + std::to_string(sampPeriod) + " because " + why +
         "; HTK cannot read a file whose sample period is not positive";
}

// Renames both outputs into place, the parameter file first, as one: a
// failure to name either leaves the earlier pair (or none). A stop signal
// meanwhile waits for the second rename, so that it too leaves the old pair
// or the new one. On failure *path is the output that failed and *err
// TempOutput's reason.
bool commit_pair(OpenFiles* f, bool keepIdentical, bool kept[2], std::string* path,
                 htk::Error* err) {
  htk::TempOutput* outputs[] = {&f->label, &f->param};
  for (int o = 0; o < 2 && keepIdentical; ++o) {
    if (!outputs[o]->same_as_final(&kept[o], err)) return *path = outputs[o]->final_path(), false;
  }
  if (kept[0] && kept[1]) {
    f->label.discard();
    f->param.discard();
    return true;
  }
  if (kept[0] || kept[1]) {
    // One output changes: its rename alone replaces it whole.
    htk::TempOutput* changed = kept[0] ? &f->param : &f->label;
    (kept[0] ? f->label : f->param).discard();
    if (!changed->commit(err)) return *path = changed->final_path(), false;
    return true;
  }
  if (!f->label.close(err)) return *path = f->label.final_path(), false;
  if (!f->param.close(err)) return *path = f->param.final_path(), false;
  // The pair is one StopDeferral (htk/signals.h) inside commit_pair.
  const htk::TempOutput* failed = nullptr;
  const bool ok = htk::commit_pair(&f->param, &f->label, err, &failed);
  if (!ok) *path = failed->final_path();
  return ok;
}

}  // namespace

OutputNames derive_output_names(const std::string& examplePath) {
  OutputNames names;
  std::size_t slash = examplePath.find('/');
  if (slash == std::string::npos) {
    names.dataName = examplePath;
    names.timePath = htk::kTimePrefix + examplePath;
  } else {
    names.dataName = examplePath.substr(slash + 1);
    names.timePath = examplePath.substr(0, slash + 1) + htk::kTimePrefix + names.dataName;
  }
  names.labelPath = names.dataName + htk::kLabelSuffix;
  names.paramPath = names.dataName + htk::kParamSuffix;
  return names;
}

bool escapes_working_directory(const std::string& dataName) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = dataName.find('/', start);
    const std::size_t end = slash == std::string::npos ? dataName.size() : slash;
    if (dataName.compare(start, end - start, "..") == 0) return true;
    if (slash == std::string::npos) return false;
    start = slash + 1;
  }
}

bool convert_example(const std::string& gesture, const ConversionPaths& paths,
                     ConversionResult* result) {
  return convert_example(gesture, paths, result, ReadBuffer());
}

bool convert_example(const std::string& gesture, const ConversionPaths& paths,
                     ConversionResult* result, const ReadBuffer& buffer) {
  OpenFiles f;
  if (!open_files(paths, &f, result) || !check_not_inputs(paths, f, result)) return false;
  htk::Error err;
  if (!read_duration(f.time.get(), &result->duration, &err)) {
    return fail(result, Stage::kReadTime, paths.time, err);
  }
  f.time.reset();

  RowReader rows;
  if (!stream_rows(paths, &f, &rows, buffer, result)) return false;
  f.data.reset();
  const int32_t count = rows.frame_count();
  result->frameCount = count;
  result->sampPeriod = result->duration / count;
  result->lastValueBits = rows.last_value_bits();
  result->partialRowValues = rows.partial_row_values();
  result->lastValueLine = rows.last_value_line();
  if (rows.uneven_line() != 0) {
    result->unevenLines = true;
    result->unevenLine = rows.uneven_line();
    result->unevenLineValues = rows.uneven_line_values();
    result->rowWarning = {paths.data, "warning: line " + std::to_string(rows.uneven_line()) +
                                          " holds " + std::to_string(rows.uneven_line_values()) +
                                          " values, not 18; values are taken 18 to a row across "
                                          "line breaks, so every later frame is shifted"};
  }
  if (result->sampPeriod <= 0) {
    result->badPeriod = true;
    result->periodWarning = {paths.param,
                             period_warning(result->duration, count, result->sampPeriod)};
  }

  const std::string line = htk::gestconv_label_line(result->duration, gesture);
  if (!htk::write_all(f.label.fd(), line.data(), line.size(), &err)) {
    return fail(result, Stage::kWrite, paths.label, err);
  }
  unsigned char header[htk::kHeaderBytes];
  htk::encode_header({count, result->sampPeriod, htk::kGestconvSampSize, htk::kParmKindUser},
                     header);
  if (::pwrite(f.param.fd(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
    return fail(result, Stage::kWrite, paths.param, call_failure("cannot write"));
  }
  result->outputs[0] = htk::fd_id(f.label.fd());
  result->outputs[1] = htk::fd_id(f.param.fd());
  std::string path;
  if (!commit_pair(&f, paths.keepIdentical, result->kept, &path, &err)) {
    return fail(result, Stage::kWrite, path, err);
  }
  result->stage = Stage::kDone;
  return true;
}

namespace {

// Leaves the last sample value, in host order, in the first four bytes of the
// scratch file when that is a regular file of its own (not a link, not one of
// the run's files) that opens for reading and writing. It is never created
// or truncated; the conversion does not depend on it.
void update_scratch_file(const ConversionResult& result) {
  htk::UniqueFd fd(
      ::open(htk::kScratchName, O_RDWR | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const FileId runFiles[] = {result.inputs[0], result.inputs[1], result.outputs[0],
                             result.outputs[1]};
  for (const FileId& id : runFiles) {
    if (htk::same_file(htk::file_id_of(st), id)) return;
  }
  unsigned char host[4];
  std::memcpy(host, &result.lastValueBits, sizeof host);
  if (::pwrite(fd.get(), host, sizeof host, 0) != static_cast<ssize_t>(sizeof host)) {
    // Nothing to mend: the parameter file does not depend on the scratch file.
  }
}

void report(std::FILE* out, const Problem& p) {
  std::fprintf(out, "gestconv: %s: %s\n", p.path.c_str(), p.what.c_str());
}

void print_progress(std::FILE* out, const char* gesture, const std::string& example,
                    const OutputNames& names) {
  std::fprintf(out, "gesture = %s\n", gesture);
  std::fprintf(out, "example = %s\n", example.c_str());
  std::fprintf(out, "datafilename = %s\n", names.dataName.c_str());
  std::fprintf(out, "Starting data conversion for file %s\n", example.c_str());
  std::fprintf(out, "LAB file is %s\n", names.labelPath.c_str());
  std::fprintf(out, "EXT file is %s\n", names.paramPath.c_str());
  std::fprintf(out, "Time file is %s\n", names.timePath.c_str());
}

// Refuses arguments that cannot give a sound pair of files. Says why on out.
bool check_arguments(const std::string& gesture, const std::string& example,
                     const OutputNames& names, std::FILE* out) {
  if (!htk::is_label_name(gesture)) {
    report(out, {"\"" + htk::printable(gesture) + "\"",
                 "the gesture name cannot be a label: it must be one word, with no white space "
                 "or control character"});
    return false;
  }
  if (escapes_working_directory(names.dataName)) {
    report(out, {htk::printable(example),
                 "the data file name " + htk::printable(names.dataName) +
                     " has a \"..\" component, which would put the outputs outside the working "
                     "directory"});
    return false;
  }
  return true;
}

void print_result(std::FILE* out, const ConversionResult& r) {
  static const char* const kOpenMessages[] = {
      "Error opening gesture data file.\n", "Error opening label file.\n",
      "Error opening binary file.\n", "Error opening time file.\n"};
  const int stage = static_cast<int>(r.stage);
  if (stage <= static_cast<int>(Stage::kOpenTime)) {
    std::fputs(kOpenMessages[stage], out);
    report(out, r.error);
    return;
  }
  if (r.stage == Stage::kSameFile || r.stage == Stage::kReadTime) {
    report(out, r.error);
    return;
  }
  std::fprintf(out, "time = %ld\n", static_cast<long>(r.duration));
  if (r.stage == Stage::kReadRows) {
    report(out, r.error);
    return;
  }
  if (r.unevenLines) report(out, r.rowWarning);
  std::fprintf(out, "Writing this data to .ext header: %d, %ld, %d, %d\n", r.frameCount,
               static_cast<long>(r.sampPeriod), htk::kGestconvSampSize, htk::kParmKindUser);
  if (r.badPeriod) report(out, r.periodWarning);
  if (r.stage == Stage::kWrite) report(out, r.error);
}

}  // namespace

namespace {

// After a file could not be opened: when the example's path holds more than
// one "/" (such as "../rec/point/point04"), the split at the first one is
// the likely cause, and one line says how gestconv is meant to be run.
void print_layout_hint(std::FILE* out, const std::string& gesture, const std::string& example,
                       const OutputNames& names, const ConversionResult& result) {
  const bool opening = result.stage == Stage::kOpenData || result.stage == Stage::kOpenLabel ||
                       result.stage == Stage::kOpenParam || result.stage == Stage::kOpenTime;
  if (!opening || names.dataName.find('/') == std::string::npos) return;
  const std::size_t last = example.rfind('/');
  const std::size_t before = example.rfind('/', last - 1);
  const std::string folder = before == std::string::npos ? "" : example.substr(0, before);
  const std::string tail = example.substr(before == std::string::npos ? 0 : before + 1);
  std::fprintf(out,
               "gestconv: %s: the path is split at its first \"/\", so the outputs would be %s "
               "and the time file %s; run gestconv inside the recordings folder%s with the path "
               "relative to it, GESTURE/EXAMPLE: gestconv %s %s\n",
               htk::printable(example).c_str(), htk::printable(names.paramPath).c_str(),
               htk::printable(names.timePath).c_str(),
               folder.empty() ? "" : (" (" + htk::printable(folder) + ")").c_str(),
               htk::printable(gesture).c_str(), htk::printable(tail).c_str());
}

}  // namespace

int run_gestconv(int argc, const char* const* argv, std::FILE* out) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, out);
    return kExitHelp;
  }
  if (argc < 3) {
    std::fputs(kUsage, out);
    return kExitFailed;
  }
  const std::string gesture = argv[1];
  const std::string example = argv[2];
  const OutputNames names = derive_output_names(example);
  if (!check_arguments(gesture, example, names, out)) return kExitFailed;
  print_progress(out, argv[1], example, names);

  ConversionResult result;
  ConversionPaths paths{example, names.timePath, names.labelPath, names.paramPath};
  paths.endAtStopSignal = true;
  const bool converted = convert_example(gesture, paths, &result);
  print_result(out, result);
  if (!converted) {
    print_layout_hint(out, gesture, example, names, result);
    return kExitFailed;
  }
  update_scratch_file(result);
  return kExitConverted;
}

}  // namespace gestconv
