// The spotter, with 10 gesture models and rest (6 states, 1 component a
// state, 16 values a frame), trained on synthetic gestures, on a continuous
// stream of 108,000 frames (an hour at 30 frames a second) of those gestures
// out of rest:
//  - offline spotting of the stream in chunks, against recognize's scoring
//    (models::Scorer, the code of gestkit recognize) of the same frames as
//    examples of 200 frames, on one core: the ratio of their per-frame costs;
//  - push of one frame at a time against the offline spotting;
//  - 10^7 frames pushed as an endless stream: the records held and the
//    resident memory at 10^6 frames and at 10^7;
//  - gestkit spot of the 108,000-frame stream as a process: its peak memory;
//  - the delay of decisions on the synthetic corpus of gestkit spot's tests
//    (frames between a gesture's end and its decision: median and 90th
//    percentile), and with max_delay how much differs from offline;
//  - models trained on the USER_D_A_Z features of the same gestures (48
//    values a frame): spotting the stream's USER frames as gestkit spot
//    does (the mean of the statics in a first pass, then the features as
//    the frames come), the derivation alone, against spotting the
//    features derived beforehand; and gestkit spot's peak memory so;
//    with models of USER_D_A, the delay of decisions of a spotter pushed
//    the USER frames of the corpus.
// Figures come as ratios within the run and counters.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "htk/htk_format.h"
#include "models/features.h"
#include "models/models_folder.h"
#include "models/scoring.h"
#include "models/train.h"
#include "models_synthetic.h"
#include "ratio_main.h"
#include "spot/spotter.h"

extern char** environ;

namespace {

constexpr std::size_t kStreamFrames = 108000;
constexpr std::size_t kExampleFrames = 200;
constexpr std::size_t kChunkFrames = 256;

struct Stream {
  models::ModelSet models;
  std::vector<float> frames;  // kStreamFrames x 16
  models::TrainingSet set;    // what the models were trained on
};

models::ModelSet train(const models::TrainingSet& set) {
  models::TrainOptions options;
  models::TrainResult result;
  htk::Error err;
  if (!models::train_models(set, models::all_examples(set), options, &result, &err)) {
    std::fprintf(stderr, "spot_bench: training failed: %s\n", err.message.c_str());
    std::abort();
  }
  return result.models;
}

const Stream& stream() {
  static const Stream s = [] {
    synthetic::Options o;
    o.gestures = 10;
    synthetic::ContinuousOptions c;
    c.recordings = 1;
    c.gesturesPerRecording = 1600;
    const synthetic::Corpus corpus = synthetic::make_corpus(o, c);
    Stream out;
    out.set = corpus.set;
    out.models = train(corpus.set);
    out.frames = corpus.recordings[0].values;
    if (out.frames.size() < kStreamFrames * o.vecSize) std::abort();
    out.frames.resize(kStreamFrames * o.vecSize);
    return out;
  }();
  return s;
}

std::shared_ptr<const spot::LoopNetwork> network(const models::ModelSet& set,
                                                 const spot::SpotOptions& options = {}) {
  std::shared_ptr<const spot::LoopNetwork> net;
  htk::Error err;
  if (!spot::compile_loop(set, options, &net, &err)) {
    std::fprintf(stderr, "spot_bench: %s\n", err.message.c_str());
    std::abort();
  }
  return net;
}

// The stream's models and features for a target: models trained on the
// target's features of the same set, and the stream's features derived
// beforehand from the whole stream.
struct TargetStream {
  models::FeatureTarget target;
  models::ModelSet models;
  models::FeaturePipeline pipeline;  // from the stream's USER frames
  std::vector<float> features;       // kStreamFrames x pipeline.vec_size()
};

const TargetStream& zero_mean_stream() {
  static const TargetStream t = [] {
    const Stream& s = stream();
    TargetStream out;
    htk::Error err;
    models::TrainingSet set = s.set;
    if (!models::parse_target("USER_D_A_Z", &out.target, &err) ||
        !models::derive_set_features(&set, out.target, &err) ||
        !out.pipeline.plan(htk::kUser, 16, out.target, &err)) {
      std::fprintf(stderr, "spot_bench: %s\n", err.message.c_str());
      std::abort();
    }
    out.models = train(set);
    out.pipeline.apply(s.frames.data(), kStreamFrames, &out.features);
    return out;
  }();
  return t;
}

// Spots frames pushed count frames at a time; the segments found.
std::size_t spot_stream(const std::shared_ptr<const spot::LoopNetwork>& net,
                        const std::vector<float>& frames, std::size_t count) {
  spot::Spotter spotter;
  htk::Error err;
  spotter.open(net, &err);
  std::vector<spot::Segment> out;
  const std::size_t step = count * 16;
  for (std::size_t at = 0; at < frames.size(); at += step) {
    if (!spotter.push(frames.data() + at, std::min(step, frames.size() - at), &out, &err)) {
      std::abort();
    }
  }
  if (!spotter.finish(&out, &err)) std::abort();
  return out.size();
}

void BM_Spot(benchmark::State& state) {
  const Stream& s = stream();
  const auto net = network(s.models);
  std::size_t segments = 0;
  for (auto _ : state) segments = spot_stream(net, s.frames, kChunkFrames);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStreamFrames));
  state.counters["segments"] = static_cast<double>(segments);
}

void BM_PushOneFrame(benchmark::State& state) {
  const Stream& s = stream();
  const auto net = network(s.models);
  for (auto _ : state) benchmark::DoNotOptimize(spot_stream(net, s.frames, 1));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStreamFrames));
}

void BM_Recognize(benchmark::State& state) {
  const Stream& s = stream();
  const models::Scorer scorer(s.models);
  models::Scorer::Work work;
  std::vector<models::ModelScore> scores(scorer.models());
  for (auto _ : state) {
    for (std::size_t f = 0; f < kStreamFrames; f += kExampleFrames) {
      scorer.score(s.frames.data() + f * 16, std::min(kExampleFrames, kStreamFrames - f), &work,
                   scores.data());
      benchmark::DoNotOptimize(scores.data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStreamFrames));
}

double resident_megabytes() {
  long pages = 0, resident = 0;
  if (std::FILE* in = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(in, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(in);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// 10^7 frames of rest and gestures, the stream over and over, in chunks.
void BM_EndlessStream(benchmark::State& state) {
  const Stream& s = stream();
  const auto net = network(s.models);
  constexpr std::size_t kTotal = 10000000;
  for (auto _ : state) {
    spot::Spotter spotter;
    htk::Error err;
    spotter.open(net, &err);
    std::vector<spot::Segment> out;
    std::size_t held = 0, segments = 0;
    double atMillion = 0;
    for (std::size_t done = 0; done < kTotal;) {
      const std::size_t at = done % kStreamFrames;
      const std::size_t n = std::min({kChunkFrames, kStreamFrames - at, kTotal - done});
      if (!spotter.push(s.frames.data() + at * 16, n * 16, &out, &err)) std::abort();
      segments += out.size();
      out.clear();
      held = std::max(held, spotter.held());
      if (done < 1000000 && done + n >= 1000000) atMillion = resident_megabytes();
      done += n;
    }
    state.counters["held_max"] = static_cast<double>(held);
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["rss_MB_at_1e6"] = atMillion;
    state.counters["rss_MB_at_1e7"] = resident_megabytes();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

std::string read_text(const std::string& path) {
  std::string text;
  if (std::FILE* in = std::fopen(path.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
    std::fclose(in);
  }
  return text;
}

// A process started from this one would count this one's pages as its
// own until it execs; so this program, started afresh with
// --peak-rss-into FILE COMMAND..., runs the command and writes its peak in
// kilobytes into FILE.
int peak_rss_helper(char** argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(argv[1], argv + 1);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return 127;
  if (std::FILE* out = std::fopen(argv[0], "w")) {
    std::fprintf(out, "%ld\n", usage.ru_maxrss);
    std::fclose(out);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// gestkit spot of the 108,000-frame stream, as a process: its peak memory;
// with the models of USER_D_A_Z (range 1), whose features it derives
// from the file's USER frames, reading it twice.
void BM_SpotProcessMemory(benchmark::State& state) {
  const Stream& s = stream();
  char pattern[] = "/tmp/spot_bench.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  const std::string dir = pattern;
  htk::Error err;
  std::vector<models::NamedText> files;
  synthetic::Recording hour;
  hour.sampPeriod = 333667;
  hour.frames = kStreamFrames;
  hour.vecSize = 16;
  hour.values = s.frames;
  const bool zeroMean = state.range(0) != 0;
  const models::ModelSet& set = zeroMean ? zero_mean_stream().models : s.models;
  const models::FeatureWindows windows =
      zeroMean ? zero_mean_stream().target.windows : models::FeatureWindows();
  if (!models::models_folder_files(set, 6, &files, &err, windows) ||
      !models::write_folder(dir + "/MODELS", files, &err)) {
    std::abort();
  }
  if (std::FILE* out = std::fopen((dir + "/hour.ext").c_str(), "w")) {
    const std::string bytes = synthetic::recording_bytes(hour);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  const std::string peak = dir + "/peak";
  std::vector<std::string> args = {std::filesystem::read_symlink("/proc/self/exe").string(),
                                   "--peak-rss-into", peak, GESTKIT_PATH, "spot", "--quiet",
                                   "-o", dir + "/rec.mlf", dir + "/MODELS", dir + "/hour.ext"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid;
    int status = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("gestkit spot failed");
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  state.counters["peak_rss_MB"] = std::atof(read_text(peak).c_str()) / 1024.0;
  std::filesystem::remove_all(dir);
}

// Spotting the features of USER_D_A_Z derived beforehand, in chunks.
void BM_SpotZeroMeanFeatures(benchmark::State& state) {
  const TargetStream& t = zero_mean_stream();
  const auto net = network(t.models);
  const std::size_t vec = t.pipeline.vec_size();
  std::size_t segments = 0;
  for (auto _ : state) {
    spot::Spotter spotter;
    htk::Error err;
    spotter.open(net, &err);
    std::vector<spot::Segment> out;
    for (std::size_t at = 0; at < t.features.size(); at += kChunkFrames * vec) {
      const std::size_t n = std::min(kChunkFrames * vec, t.features.size() - at);
      if (!spotter.push(t.features.data() + at, n, &out, &err)) std::abort();
    }
    if (!spotter.finish(&out, &err)) std::abort();
    segments = out.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStreamFrames));
  state.counters["segments"] = static_cast<double>(segments);
}

// The derivation gestkit spot makes of a file of USER frames for those
// models: the sums of the statics over the stream in chunks, then the
// features as the frames come, in chunks; spotting them too, when spot.
std::size_t derive_stream(const TargetStream& t, const std::vector<float>& frames,
                          const std::shared_ptr<const spot::LoopNetwork>& net) {
  htk::Error err;
  models::StaticMean mean(t.pipeline);
  for (std::size_t at = 0; at < kStreamFrames; at += kChunkFrames) {
    mean.add(frames.data() + at * 16, std::min(kChunkFrames, kStreamFrames - at));
  }
  models::FeatureStream features;
  spot::Spotter spotter;
  if (!features.open(t.pipeline, &err, &mean) || (net && !spotter.open(net, &err))) std::abort();
  std::vector<float> chunk;
  std::vector<spot::Segment> out;
  std::size_t values = 0;
  for (std::size_t at = 0;; at += kChunkFrames) {
    chunk.clear();
    const bool end = at >= kStreamFrames;
    const bool ok = end ? features.finish(&chunk, &err)
                        : features.push(frames.data() + at * 16,
                                        std::min(kChunkFrames, kStreamFrames - at), &chunk, &err);
    if (!ok || (net && !spotter.push(chunk.data(), chunk.size(), &out, &err))) std::abort();
    values += chunk.size();
    if (end) break;
  }
  if (net && !spotter.finish(&out, &err)) std::abort();
  return net ? out.size() : values;
}

void BM_SpotZeroMeanFromUser(benchmark::State& state) {
  const TargetStream& t = zero_mean_stream();
  const auto net = network(t.models);
  std::size_t segments = 0;
  for (auto _ : state) segments = derive_stream(t, stream().frames, net);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStreamFrames));
  state.counters["segments"] = static_cast<double>(segments);
}

void BM_DeriveZeroMean(benchmark::State& state) {
  const TargetStream& t = zero_mean_stream();
  for (auto _ : state) {
    if (derive_stream(t, stream().frames, nullptr) != t.features.size()) std::abort();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStreamFrames));
}

// The same features of the whole stream at once, as recognize derives a
// file's (FeaturePipeline::apply), for the cost of deriving them as a
// stream.
void BM_DeriveZeroMeanWhole(benchmark::State& state) {
  const TargetStream& t = zero_mean_stream();
  std::vector<float> features;
  for (auto _ : state) {
    t.pipeline.apply(stream().frames.data(), kStreamFrames, &features);
    benchmark::DoNotOptimize(features.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStreamFrames));
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())));
  return v[std::max<std::size_t>(rank, 1) - 1];
}

// The delays of the synthetic corpus of gestkit spot's tests, pushed a
// frame at a time, and with max_delay the gestures that differ from the
// offline result.
void BM_DecisionDelay(benchmark::State& state) {
  static const synthetic::Corpus corpus =
      synthetic::make_corpus(synthetic::clear_options(), synthetic::ContinuousOptions());
  static const models::ModelSet set = train(corpus.set);
  const int64_t maxDelay = state.range(0);
  spot::SpotOptions options;
  if (maxDelay > 0) options.maxDelay = maxDelay;
  const auto offlineNet = network(set);
  const auto net = network(set, options);
  std::vector<double> delays;
  std::size_t gestures = 0, differ = 0;
  for (auto _ : state) {
    delays.clear();
    gestures = differ = 0;
    for (const synthetic::Recording& r : corpus.recordings) {
      spot::Spotter live, offline;
      htk::Error err;
      live.open(net, &err);
      offline.open(offlineNet, &err);
      std::vector<spot::Segment> got, want;
      for (std::size_t t = 0; t < r.frames; ++t) {
        live.push(r.values.data() + t * 16, 16, &got, &err);
      }
      live.finish(&got, &err);
      offline.push(r.values.data(), r.values.size(), &want, &err);
      offline.finish(&want, &err);
      for (const spot::Segment& s : got) {
        if (!s.rest) delays.push_back(static_cast<double>(s.decided - s.end));
      }
      // Offline gestures with no live one of the same gesture and frames.
      for (const spot::Segment& w : want) {
        if (w.rest) continue;
        ++gestures;
        bool found = false;
        for (const spot::Segment& g : got) {
          found = found || (g.model == w.model && g.start == w.start && g.end == w.end);
        }
        differ += found ? 0 : 1;
      }
    }
  }
  std::vector<double> sorted = delays;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  state.counters["delay_median"] = n == 0 ? 0 : (n % 2 ? sorted[n / 2]
                                                       : (sorted[n / 2 - 1] + sorted[n / 2]) / 2);
  state.counters["delay_p90"] = quantile(delays, 0.9);
  state.counters["delay_max"] = n == 0 ? 0 : sorted.back();
  state.counters["gestures_offline"] = static_cast<double>(gestures);
  state.counters["differ_from_offline"] = static_cast<double>(differ);
}

// The delays of the same corpus with models of USER_D_A features, its USER
// frames pushed one at a time into a spotter that derives the features:
// the lookahead of the regression windows (4 frames) comes on top.
void BM_DecisionDelayUserDeltas(benchmark::State& state) {
  static const synthetic::Corpus corpus =
      synthetic::make_corpus(synthetic::clear_options(), synthetic::ContinuousOptions());
  models::FeatureTarget target;
  htk::Error err;
  models::TrainingSet set = corpus.set;
  if (!models::parse_target("USER_D_A", &target, &err) ||
      !models::derive_set_features(&set, target, &err)) {
    std::abort();
  }
  static const models::ModelSet models = train(set);
  std::vector<double> delays;
  std::size_t gestures = 0;
  for (auto _ : state) {
    delays.clear();
    gestures = 0;
    for (const synthetic::Recording& r : corpus.recordings) {
      spot::Spotter live;
      if (!live.open(models, target, {}, {}, &err)) std::abort();
      std::vector<spot::Segment> got;
      for (std::size_t t = 0; t < r.frames; ++t) {
        live.push(r.values.data() + t * 16, 16, &got, &err);
      }
      live.finish(&got, &err);
      for (const spot::Segment& s : got) {
        if (s.rest) continue;
        ++gestures;
        delays.push_back(static_cast<double>(s.decided - s.end));
      }
    }
  }
  std::vector<double> sorted = delays;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  state.counters["delay_median"] = n == 0 ? 0 : (n % 2 ? sorted[n / 2]
                                                       : (sorted[n / 2 - 1] + sorted[n / 2]) / 2);
  state.counters["delay_p90"] = quantile(delays, 0.9);
  state.counters["delay_max"] = n == 0 ? 0 : sorted.back();
  state.counters["gestures"] = static_cast<double>(gestures);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[1]) == "--peak-rss-into") return peak_rss_helper(argv + 2);
  benchmark::RegisterBenchmark("BM_Spot", BM_Spot)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_Recognize", BM_Recognize)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_PushOneFrame", BM_PushOneFrame)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_EndlessStream", BM_EndlessStream)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("BM_SpotProcessMemory", BM_SpotProcessMemory)
      ->ArgName("user_d_a_z")
      ->Arg(0)
      ->Arg(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("BM_SpotZeroMeanFeatures", BM_SpotZeroMeanFeatures)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_SpotZeroMeanFromUser", BM_SpotZeroMeanFromUser)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_DeriveZeroMean", BM_DeriveZeroMean)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_DeriveZeroMeanWhole", BM_DeriveZeroMeanWhole)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_DecisionDelay", BM_DecisionDelay)
      ->ArgName("max_delay")
      ->Arg(0)
      ->Arg(5)
      ->Arg(10)
      ->Arg(20)
      ->Arg(40)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("BM_DecisionDelayUserDeltas", BM_DecisionDelayUserDeltas)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  const int status = bench::run_with_ratios(
      argc, argv,
      {{"BM_Spot/real_time", "BM_Recognize/real_time"},
       {"BM_PushOneFrame/real_time", "BM_Spot/real_time"},
       {"BM_SpotZeroMeanFromUser/real_time", "BM_SpotZeroMeanFeatures/real_time"},
       {"BM_DeriveZeroMean/real_time", "BM_SpotZeroMeanFeatures/real_time"},
       {"BM_DeriveZeroMean/real_time", "BM_DeriveZeroMeanWhole/real_time"}});
  std::printf("  (spotting against recognize's scoring of the same frames, target 1.5x at most; "
              "push of one frame against spotting in chunks, target 2x at most; USER frames "
              "spotted with models of USER_D_A_Z, the features derived as gestkit spot derives "
              "them, and the derivation alone, against spotting those features derived "
              "beforehand, and the derivation as a stream against the whole stream at once)\n");
  return status;
}
