// Helpers of the tests of gestkit train, recognize and evaluate: synthetic
// gestures (models_synthetic.h) written as a recordings tree that gestkit
// build turns into a training set, as a lab's recordings would be.
#pragma once

#include <string>

#include "models/training_set.h"

namespace testing_support {

// Writes every example of set into the recordings tree dir (made if
// missing): dir/GESTURE/NAME holding a row of 18 integers a frame (each
// value times scale, rounded; the last two of a row 1, so no row is all 0)
// and dir/GESTURE/time_NAME holding the duration, frames x 100000 (units
// of 100 ns: 100 frames a second). Fails the test on trouble.
void write_recordings(const models::TrainingSet& set, const std::string& dir, double scale = 100);

// The value gestkit build makes of x: the float of the rounded integer.
float recorded_value(float x, double scale = 100);

}  // namespace testing_support
