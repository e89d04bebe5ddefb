#include "gestkit_models_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "test_support.h"

namespace testing_support {

float recorded_value(float x, double scale) {
  return static_cast<float>(std::lround(static_cast<double>(x) * scale));
}

void write_recordings(const models::TrainingSet& set, const std::string& dir, double scale) {
  ::mkdir(dir.c_str(), 0777);
  for (const models::Example& e : set.examples) {
    const std::string folder = dir + "/" + e.gesture;
    ::mkdir(folder.c_str(), 0777);
    std::string text;
    for (std::size_t t = 0; t < e.frames; ++t) {
      for (std::size_t d = 0; d < e.vecSize; ++d) {
        text += std::to_string(std::lround(e.values[t * e.vecSize + d] * scale)) + " ";
      }
      for (std::size_t d = e.vecSize; d < 17; ++d) text += "1 ";
      text += "1\n";
    }
    write_file(folder + "/" + e.name, text);
    write_file(folder + "/time_" + e.name, std::to_string(e.frames * 100000) + "\n");
  }
}

}  // namespace testing_support
