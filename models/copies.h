// Examples of a set whose frames are the same: one recording stored twice,
// under one gesture or under two.
#pragma once

#include <cstddef>
#include <vector>

#include "models/training_set.h"

namespace models {

// The groups of two or more examples of set whose frames are equal value
// for value (of one vector size and count), each group's indices in the
// order of the set, the groups in the order of their first members.
std::vector<std::vector<std::size_t>> identical_examples(const TrainingSet& set);

// Gives every example of a group of identical_examples() the fold of the
// group's first member, where both have one (>= 0).
void keep_copies_together(const TrainingSet& set, std::vector<int>* foldOf);

}  // namespace models
