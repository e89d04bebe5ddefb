// The synthetic continuous corpus of gestkit spot's tests, written for the
// Python module's tests of its spotter:
//   spot_corpus DIR
// writes DIR/models (the models trained on the corpus's isolated gestures
// and rest, as gestkit train writes them), DIR/models-USER_D_A and
// DIR/models-USER_D_A_Z (the same trained on those features, as train
// --target writes them), DIR/no-rest (the gestures without rest),
// DIR/sessionNN.ext (the continuous recordings) and DIR/truth.mlf (their
// true segments). Exits 0, or 1 with the reason on standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "htk/whole_file.h"
#include "models/features.h"
#include "models/models_folder.h"
#include "models/train.h"
#include "models_synthetic.h"

namespace {

// Trains on set, turned into the features of target first when one is
// named, and writes the folder dir.
bool write_models(const models::TrainingSet& set, const std::string& dir, htk::Error* err,
                  const std::string& target = "") {
  models::TrainOptions options;
  options.jobs = 1;
  models::TrainResult result;
  std::vector<models::NamedText> files;
  models::TrainingSet features = set;
  models::FeatureTarget t;
  if (!target.empty() && !(models::parse_target(target, &t, err) &&
                           models::derive_set_features(&features, t, err, 1))) {
    return false;
  }
  return models::train_models(features, models::all_examples(features), options, &result,
                              err) &&
         models::models_folder_files(result.models, options.states, &files, err, t.windows) &&
         models::write_folder(dir, files, err);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: spot_corpus DIR\n", stderr);
    return 1;
  }
  const std::string dir = argv[1];
  const synthetic::Corpus corpus =
      synthetic::make_corpus(synthetic::clear_options(), synthetic::ContinuousOptions());
  htk::Error err;
  bool ok = write_models(corpus.set, dir + "/models", &err) &&
            write_models(corpus.set, dir + "/models-USER_D_A", &err, "USER_D_A") &&
            write_models(corpus.set, dir + "/models-USER_D_A_Z", &err, "USER_D_A_Z") &&
            write_models(synthetic::make_set(synthetic::clear_options()), dir + "/no-rest", &err) &&
            htk::write_whole(dir + "/truth.mlf", synthetic::truth_mlf(corpus.recordings), &err);
  for (const synthetic::Recording& r : corpus.recordings) {
    ok = ok && htk::write_whole(dir + "/" + r.name + ".ext", synthetic::recording_bytes(r), &err);
  }
  if (!ok) {
    std::fprintf(stderr, "spot_corpus: %s\n", err.message.c_str());
    return 1;
  }
  return 0;
}
