// A parameter file opened for a verb that reads one file (gestkit show,
// gestkit plot), so that every such verb refuses the same files with the
// same messages and exit statuses.
#pragma once

#include <cstdio>
#include <string>

#include "htk/param_file.h"

namespace gestkit {

// Opens path with reader (its header checked against the file's size).
// Returns kExitOk, or on failure writes "gestkit: PATH: REASON" to err and
// returns the verb's exit status: kExitTrouble when the file cannot be
// opened or read, kExitFound when it is malformed (sizes that disagree, a
// kind that holds no floats).
int open_param_input(const std::string& path, htk::ParamReader* reader, std::FILE* err);

// The line to print after "gestkit: " when a frame of the file at path could
// not be read (a read error, or a file that shrank since it was opened):
// "PATH: REASON". The exit status is kExitFound.
std::string frame_read_message(const std::string& path, const std::string& why);

}  // namespace gestkit
