// gestkit check over a training set of 2,000 examples of 200 frames (10
// gestures), against cat of the same files to /dev/null, both as processes.
// The set is written with the HTK layer's own writers.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "htk/byte_order.h"
#include "htk/htk_format.h"
#include "htk/label_file.h"
#include "htk/mlf.h"
#include "htk/param_file.h"
#include "htk/whole_file.h"
#include "process_runs.h"
#include "ratio_main.h"

namespace {

constexpr int kExamples = 2000;
constexpr int kFrames = 200;
constexpr int kGestures = 10;
constexpr int kValues = htk::kValuesPerSample;
constexpr int kDuration = 6673340;  // 200 frames of 33366.7 us

std::string gesture(int g) { return "gesture" + std::to_string(g); }
std::string example(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "ex%05d", i);
  return name;
}

void write_or_die(const std::string& path, const std::string& data) {
  htk::Error err;
  if (!htk::write_whole(path, data, &err)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), err.message.c_str());
    std::abort();
  }
}

std::string parameter_file(int i) {
  htk::ParamHeader h;
  h.nSamples = kFrames;
  h.sampPeriod = kDuration / kFrames;
  h.sampSize = static_cast<uint16_t>(kValues * htk::kFloatBytes);
  h.parmKind = htk::kParmKindUser;
  std::string bytes(htk::kHeaderBytes + std::size_t{kFrames} * h.sampSize, '\0');
  unsigned char* out = reinterpret_cast<unsigned char*>(bytes.data());
  htk::encode_header(h, out);
  out += htk::kHeaderBytes;
  for (int f = 0; f < kFrames; ++f) {
    for (int k = 0; k < kValues; ++k, out += htk::kFloatBytes) {
      htk::put_be_float(out, static_cast<float>((i * 7 + f * 13 + k * 31) % 256));
    }
  }
  return bytes;
}

// The set, and the names of its files for cat.
struct Set {
  std::string dir;
  std::vector<std::string> files;
};

const Set& the_set() {
  static const Set set = [] {
    Set s;
    s.dir = std::filesystem::temp_directory_path() / "check_bench.XXXXXX";
    if (::mkdtemp(s.dir.data()) == nullptr) std::abort();
    std::string labfiles, scp, gestures;
    std::FILE* mlf = std::fopen((s.dir + "/labels.mlf").c_str(), "w");
    if (mlf == nullptr) std::abort();
    std::fputs(htk::kMlfHeader, mlf);
    for (int i = 0; i < kExamples; ++i) {
      const std::string name = example(i);
      const std::string label = htk::gestconv_label_line(kDuration, gesture(i % kGestures));
      write_or_die(s.dir + "/" + name + ".ext", parameter_file(i));
      write_or_die(s.dir + "/" + name + ".lab", label);
      std::fputs(htk::mlf_pattern_line(name + ".lab").c_str(), mlf);
      htk::MlfEntryWriter entry(mlf);
      entry.feed(label.data(), label.size());
      entry.finish();
      labfiles += name + ".lab\n";
      scp += name + ".ext\n";
      s.files.push_back(name + ".ext");
      s.files.push_back(name + ".lab");
    }
    if (std::fclose(mlf) != 0) std::abort();
    for (int g = 0; g < kGestures; ++g) gestures += gesture(g) + "\n";
    write_or_die(s.dir + "/labfiles", labfiles);
    write_or_die(s.dir + "/train.scp", scp);
    write_or_die(s.dir + "/gestures", gestures);
    for (const char* f : {"labels.mlf", "train.scp", "gestures"}) s.files.push_back(f);
    return s;
  }();
  return set;
}

void BM_Cat(benchmark::State& state) {
  std::vector<std::string> args = {"/bin/cat"};
  for (const std::string& f : the_set().files) args.push_back(f);
  bench::spawn_each_iteration(state, the_set().dir, args);
}

void BM_Check(benchmark::State& state) {
  bench::spawn_each_iteration(state, the_set().dir, {GESTKIT_PATH, "check", "."});
}

BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Check)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  int status = bench::run_with_ratios(argc, argv, {{"BM_Check/real_time", "BM_Cat/real_time"}});
  std::filesystem::remove_all(the_set().dir);
  return status;
}
