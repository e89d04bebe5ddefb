// The fixed names of the files the suite's programs read and write beside
// the examples: collate's list and output, the training set's lists, the
// converter's time files and scratch file.
#pragma once

namespace htk {

constexpr const char kLabelListName[] = "labfiles";     // label file names, collate's input
constexpr const char kMlfName[] = "labels.mlf";         // the master label file
constexpr const char kScriptName[] = "train.scp";       // parameter file names, for HTK's -S
constexpr const char kGestureListName[] = "gestures";   // the gestures of a set: the model list
constexpr const char kTimePrefix[] = "time_";           // time_EXAMPLE beside the data file EXAMPLE
constexpr const char kScratchName[] = "tempbin";        // the converter's optional scratch file

}  // namespace htk
