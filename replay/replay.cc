// framekeep_replay: a small capture program that replays frames through the
// framekeep library from a text stream, so the library can be driven and
// tested from the shell.
//
//   framekeep_replay [--store hist|img] [--vec N] [--buffers N] [--spot MODELS] [FILE]
//
// Each line of FILE (standard input when it is missing or "-") is one of:
//   N numbers            one frame of --vec decimal numbers, queued
//   write CLASS MAJOR MINOR   ends a gesture: the store writes its example
//   # text, or nothing   ignored
// A bad line gets a message with its line number on standard error and the
// run goes on; the exit status is then kExitBadLines. With --spot, every
// frame queued is also pushed to a spotter (libspotter) with the models of
// MODELS, which derives from it the features MODELS/config names, and each
// gesture it decides is printed as soon as it is.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "htk/error.h"
#include "recorder/frame_store.h"
#include "spot/spotter.h"

namespace {

constexpr int kExitOk = 0;
// 1 is the library's own: an example's file could not be written, and the
// process ended at once with the library's message.
constexpr int kExitTrouble = 2;   // command line, input, standard output, memory
constexpr int kExitBadLines = 3;  // some lines were skipped; the run went to the end

constexpr uint32_t kDefaultVec = 16;
constexpr uint32_t kDefaultBuffers = 60;

constexpr const char kUsage[] =
    "usage: framekeep_replay [--store hist|img] [--vec N] [--buffers N] [--spot MODELS] [FILE]\n";
// The frames' period in units of 100 ns: the recorder's 29.97 frames a second.
constexpr int64_t kFramePeriod = 333667;

void print_help() {
  std::printf(
      "%s"
      "Replays frames through a framekeep frame store and writes its examples\n"
      "(C_MMMMM_mmmmmm.ext and .lab) in the working directory.\n"
      "  --store hist|img  the store: FreqHistData (hist) or RawImgData (img); default img\n"
      "  --vec N           numbers in one frame; default %" PRIu32 "\n"
      "  --buffers N       frame buffers of the store; default %" PRIu32 "\n"
      "  --spot MODELS     spot gestures in the frames with the models of MODELS (as gestkit\n"
      "                    train writes them, a rest model among them; the features of\n"
      "                    MODELS/config derived from the frames, but for _Z) and print\n"
      "                    each when it is decided\n"
      "  FILE              the lines to replay; default standard input (also \"-\")\n"
      "Lines: N decimal numbers (one frame); write CLASS MAJOR MINOR (prints written or\n"
      "refused); blank lines and lines starting with # are skipped. With --spot, a line\n"
      "spotted GESTURE START END (seconds) +N (frames after its end it was decided).\n"
      "Exit status: 0 every line replayed; 1 an example could not be written (the\n"
      "library's message; the run ends there); 2 bad command line or input, models that\n"
      "cannot be used, standard output not written, or out of memory; 3 bad lines were\n"
      "skipped.\n",
      kUsage, kDefaultVec, kDefaultBuffers);
}

struct Options {
  bool help = false;
  bool hist = false;
  uint32_t vecSize = kDefaultVec;
  uint32_t numBuffers = kDefaultBuffers;
  std::string spotModels;  // empty: no spotting
  std::string input = "-";
};

bool parse_u32(const std::string& text, uint32_t* value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Reads the command line. Returns false with the reason in *err (kInvalid).
bool parse_options(int argc, char** argv, Options* opt, htk::Error* err) {
  const auto refuse = [err](std::string why) {
    return htk::fail(err, htk::ErrorCode::kInvalid, std::move(why));
  };
  bool haveInput = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool takesValue =
        arg == "--store" || arg == "--vec" || arg == "--buffers" || arg == "--spot";
    if (takesValue && i + 1 == argc) return refuse(arg + ": needs a value");
    if (arg == "--help" || arg == "-h") {
      opt->help = true;
    } else if (arg == "--store") {
      const std::string store = argv[++i];
      if (store != "hist" && store != "img") {
        return refuse("--store: " + store + ": expected hist or img");
      }
      opt->hist = store == "hist";
    } else if (arg == "--spot") {
      opt->spotModels = argv[++i];
      if (opt->spotModels.empty()) return refuse("--spot: expected a models folder");
    } else if (arg == "--vec" || arg == "--buffers") {
      const std::string value = argv[++i];
      if (!parse_u32(value, arg == "--vec" ? &opt->vecSize : &opt->numBuffers)) {
        return refuse(arg + ": " + value + ": expected an unsigned 32-bit integer");
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return refuse(arg + ": unknown option");
    } else if (haveInput) {
      return refuse(arg + ": a second input file; one is read");
    } else {
      opt->input = arg;
      haveInput = true;
    }
  }
  return true;
}

// Either frame store behind one pair of calls.
struct Store {
  std::unique_ptr<FreqHistData> hist;
  std::unique_ptr<RawImgData> img;

  void Queue(const float* vec) {
    if (hist) hist->QueueHistData(vec); else img->QueueImgData(vec);
  }
  int Write(uint32_t c, uint32_t major, uint32_t minor) {
    return hist ? hist->WriteHistData(c, major, minor) : img->WriteImgData(c, major, minor);
  }
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the decimal number at p: an optional sign, digits with an
// optional point (digits on at least one side), an optional exponent. 0
// when there is none: so "nan", "inf" and hex floats are no numbers.
std::size_t decimal_length(const char* p) {
  const char* q = p;
  if (*q == '+' || *q == '-') ++q;
  const char* digits = q;
  while (is_digit(*q)) ++q;
  bool any = q != digits;
  if (*q == '.') {
    const char* fraction = ++q;
    while (is_digit(*q)) ++q;
    any = any || q != fraction;
  }
  if (!any) return 0;
  if (*q == 'e' || *q == 'E') {
    const char* e = q + 1;
    if (*e == '+' || *e == '-') ++e;
    if (!is_digit(*e)) return 0;
    while (is_digit(*e)) ++e;
    q = e;
  }
  return static_cast<std::size_t>(q - p);
}

// Reads a line of numbers into *frame. Returns false with the reason in *why
// when a word is not a decimal number (kMalformed) or is too large for a
// float (kLimit).
bool parse_frame(const std::string& line, std::vector<float>* frame, htk::Error* why) {
  frame->clear();
  const char* p = line.c_str();
  for (;;) {
    while (is_blank(*p)) ++p;
    if (*p == '\0') return true;
    const std::size_t length = decimal_length(p);
    const std::string word(p, std::strcspn(p, " \t\r"));
    if (length == 0 || length != word.size()) {
      return htk::fail(why, htk::ErrorCode::kMalformed, "not a number: " + word);
    }
    errno = 0;
    const float value = std::strtof(word.c_str(), nullptr);
    if (errno == ERANGE && std::isinf(value)) {
      return htk::fail(why, htk::ErrorCode::kLimit, "out of range for a float: " + word);
    }
    frame->push_back(value);
    p += length;
  }
}

// The lines of the input, each at most a bound long, so that memory stays
// bounded whatever the input.
class LineReader {
 public:
  LineReader(std::FILE* in, std::size_t maxBytes) : in_(in), maxBytes_(maxBytes) {}
  // Reads the next line without its line feed; false at the end or on an
  // error (error() then says so). *tooLong when it was cut at the bound.
  bool next(std::string* line, bool* tooLong) {
    line->clear();
    *tooLong = false;
    int c;
    while ((c = std::getc(in_)) != EOF && c != '\n') {
      if (line->size() < maxBytes_) {
        line->push_back(static_cast<char>(c));
      } else {
        *tooLong = true;
      }
    }
    return !(c == EOF && (line->empty() || std::ferror(in_)));
  }
  bool error() const { return std::ferror(in_) != 0; }

 private:
  std::FILE* in_;
  std::size_t maxBytes_;
};

// units of 100 ns as seconds, exactly: "1.334668", "0".
std::string seconds_text(int64_t units) {
  std::string text = std::to_string(units / 10000000);
  std::string fraction = std::to_string(units % 10000000);
  fraction.insert(0, 7 - fraction.size(), '0');
  fraction.erase(fraction.find_last_not_of('0') + 1);
  return fraction.empty() ? text : text + "." + fraction;
}

// The spotter beside the store, when --spot asks for one: it takes every
// frame queued (USER frames, as the store writes them), derives from them
// the features the models take (MODELS/config), and prints each gesture
// it decides.
class Spotting {
 public:
  bool open(const std::string& models, uint32_t vecSize, htk::Error* err) {
    spot::RawFrames frames;  // USER, as many values as the models' features come from
    if (!spotter_.load(models, spot::SpotOptions(), frames, err)) return false;
    if (spotter_.vec_size() != vecSize) {
      return htk::fail(err, htk::ErrorCode::kInvalid,
                       models + ": the models take " + std::to_string(spotter_.vec_size()) +
                           " values a frame, and --vec gives " + std::to_string(vecSize));
    }
    on_ = true;
    return true;
  }
  bool on() const { return on_; }

  // Pushes one frame and prints what it decides; false with the reason when
  // the spotter refuses it or standard output fails.
  bool push(const float* frame, std::string* err) {
    htk::Error failure;
    std::string warning;
    if (!spotter_.push(frame, spotter_.vec_size(), &decided_, &failure, &warning)) {
      *err = "--spot: " + failure.message;
      return false;
    }
    if (!warning.empty()) std::fprintf(stderr, "framekeep_replay: --spot: %s\n", warning.c_str());
    return print(err);
  }

  // Ends the stream; the last segments.
  bool finish(std::string* err) {
    if (spotter_.frames() == 0) return true;
    htk::Error failure;
    if (!spotter_.finish(&decided_, &failure)) {
      *err = "--spot: " + failure.message;
      return false;
    }
    return print(err);
  }

 private:
  bool print(std::string* err) {
    for (const spot::Segment& s : decided_) {
      if (s.rest) continue;
      std::printf("spotted %s %s %s +%" PRId64 "\n", s.gesture.c_str(),
                  seconds_text(s.start * kFramePeriod).c_str(),
                  seconds_text(s.end * kFramePeriod).c_str(), s.decided - s.end);
    }
    if (decided_.empty()) return true;
    decided_.clear();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      *err = std::string("standard output: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  spot::Spotter spotter_;
  std::vector<spot::Segment> decided_;
  bool on_ = false;
};

class Replay {
 public:
  Replay(const Options& opt, Store* store, Spotting* spotting)
      : opt_(opt), store_(store), spotting_(spotting) {}

  // Replays every line. Returns the exit status.
  int run(std::FILE* in, const std::string& inputName);

 private:
  void bad_line(const std::string& why) {
    std::fprintf(stderr, "framekeep_replay: line %zu: %s\n", lineNo_, why.c_str());
    badLines_ = true;
  }
  bool replay_line(const std::string& line);
  bool replay_write(const std::string& rest);

  const Options& opt_;
  Store* store_;
  Spotting* spotting_;
  std::string trouble_;  // why the run stopped, when it did
  std::size_t lineNo_ = 0;
  bool badLines_ = false;
  std::vector<float> frame_;
};

// Handles one line; false when standard output could not take a result.
bool Replay::replay_line(const std::string& line) {
  std::size_t first = 0;
  while (first < line.size() && is_blank(line[first])) ++first;
  if (first == line.size() || line[first] == '#') return true;
  if (line.compare(first, 5, "write") == 0 &&
      (first + 5 == line.size() || is_blank(line[first + 5]))) {
    return replay_write(line.substr(first + 5));
  }
  htk::Error why;
  if (!parse_frame(line, &frame_, &why)) {
    bad_line(why.message);
  } else if (frame_.size() != opt_.vecSize) {
    bad_line("expected " + std::to_string(opt_.vecSize) + " numbers, found " +
             std::to_string(frame_.size()));
  } else {
    store_->Queue(frame_.data());
    if (spotting_->on() && !spotting_->push(frame_.data(), &trouble_)) return false;
  }
  return true;
}

// Handles the words after "write": CLASS MAJOR MINOR.
bool Replay::replay_write(const std::string& rest) {
  uint32_t v[3];
  const char* p = rest.c_str();
  for (uint32_t& value : v) {
    while (is_blank(*p)) ++p;
    const std::string word(p, std::strcspn(p, " \t\r"));
    if (word.empty() || !parse_u32(word, &value)) {
      bad_line("expected: write CLASS MAJOR MINOR (unsigned integers)");
      return true;
    }
    p += word.size();
  }
  while (is_blank(*p)) ++p;
  if (*p != '\0') {
    bad_line("unexpected text after: write CLASS MAJOR MINOR");
    return true;
  }
  const int result = store_->Write(v[0], v[1], v[2]);
  std::printf("%s %" PRIu32 " %" PRIu32 " %" PRIu32 "\n", result == 0 ? "written" : "refused",
              v[0], v[1], v[2]);
  return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

int Replay::run(std::FILE* in, const std::string& inputName) {
  // A frame line holds vecSize numbers: room for 64 bytes each, and more.
  const std::size_t maxLine =
      (std::size_t{1} << 20) + 64 * std::size_t{std::min<uint32_t>(opt_.vecSize, 1u << 14)};
  LineReader reader(in, maxLine);
  std::string line;
  bool tooLong = false;
  while (reader.next(&line, &tooLong)) {
    ++lineNo_;
    if (tooLong) {
      bad_line("longer than " + std::to_string(maxLine) + " bytes");
    } else if (!replay_line(line)) {
      if (trouble_.empty()) trouble_ = std::string("standard output: ") + std::strerror(errno);
      std::fprintf(stderr, "framekeep_replay: %s\n", trouble_.c_str());
      return kExitTrouble;
    }
  }
  if (reader.error()) {
    std::fprintf(stderr, "framekeep_replay: %s: cannot read: %s\n", inputName.c_str(),
                 std::strerror(errno));
    return kExitTrouble;
  }
  if (spotting_->on() && !spotting_->finish(&trouble_)) {
    std::fprintf(stderr, "framekeep_replay: %s\n", trouble_.c_str());
    return kExitTrouble;
  }
  return badLines_ ? kExitBadLines : kExitOk;
}

// Opens the input: a file or standard input, never a folder. nullptr with
// the reason in *err otherwise (kSystem, or kNotRegular for a folder).
std::FILE* open_input(const std::string& input, htk::Error* err) {
  std::FILE* in = input == "-" ? stdin : std::fopen(input.c_str(), "re");
  struct stat st;
  if (in == nullptr || ::fstat(fileno(in), &st) != 0) {
    htk::fail_errno(err, errno, std::strerror(errno));
  } else if (S_ISDIR(st.st_mode)) {
    htk::fail(err, htk::ErrorCode::kNotRegular, std::strerror(EISDIR), EISDIR);
  } else {
    return in;
  }
  if (in != nullptr && in != stdin) std::fclose(in);
  return nullptr;
}

int replay_main(int argc, char** argv) {
  Options opt;
  htk::Error err;
  if (!parse_options(argc, argv, &opt, &err)) {
    std::fprintf(stderr, "framekeep_replay: %s\n%s", err.message.c_str(), kUsage);
    return kExitTrouble;
  }
  if (opt.help) {
    print_help();
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitOk : kExitTrouble;
  }
  Spotting spotting;
  if (!opt.spotModels.empty() && !spotting.open(opt.spotModels, opt.vecSize, &err)) {
    std::fprintf(stderr, "framekeep_replay: %s\n", err.message.c_str());
    return kExitTrouble;
  }
  const std::string inputName = opt.input == "-" ? "standard input" : opt.input;
  std::FILE* in = open_input(opt.input, &err);
  if (in == nullptr) {
    std::fprintf(stderr, "framekeep_replay: %s: %s\n", inputName.c_str(), err.message.c_str());
    return kExitTrouble;
  }
  Store store;
  if (opt.hist) {
    store.hist = std::make_unique<FreqHistData>(opt.vecSize, opt.numBuffers);
  } else {
    store.img = std::make_unique<RawImgData>(opt.vecSize, opt.numBuffers);
  }
  const int status = Replay(opt, &store, &spotting).run(in, inputName);
  if (in != stdin) std::fclose(in);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return replay_main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("framekeep_replay: out of memory\n", stderr);
    return kExitTrouble;
  }
}
