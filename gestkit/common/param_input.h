// A parameter file opened for a verb that reads one file (gestkit show,
// gestkit plot), so that every such verb refuses the same files with the
// same messages and exit statuses.
#pragma once

#include <cstdio>
#include <string>

#include "htk/error.h"
#include "htk/param_file.h"

namespace gestkit {

// What open_param_input says of a text recording given in place of a
// parameter file.
constexpr const char kTextRecordingMessage[] =
    "this is a text recording, not an HTK parameter file (gestkit build converts it)";

// Opens path with reader (its header checked against the file's size, a
// compressed file decoded; a FIFO or a device is refused without waiting on
// it). Returns kExitOk, or
// on failure writes "gestkit: PATH: REASON" to err and returns the verb's
// exit status: kExitTrouble when the file cannot be opened or read,
// kExitFound when it is malformed (sizes that disagree, a kind that holds
// no floats). A file that is refused and holds only the text of integers
// (a recording or a time file, not yet converted) gets
// kTextRecordingMessage as its reason; when textRecording is given, such a
// file is not reported: *textRecording is set and kExitOk returned, the
// reader left closed, for the caller to read the file as a text recording
// (frame_source.h).
int open_param_input(const std::string& path, htk::ParamReader* reader, std::FILE* err,
                     bool* textRecording = nullptr);

// True when the file at path begins (in its first 64 KiB) with nothing but
// optionally signed decimal integers and white space, at least one digit:
// the text of a recording or of its time file.
bool looks_like_text_recording(const std::string& path);

// The line to print after "gestkit: " when a frame of the file at path could
// not be read (a read error, or a file that shrank since it was opened):
// "PATH: REASON", the reason why's message, or that the file ended early
// when why holds no failure. The exit status is kExitFound.
std::string frame_read_message(const std::string& path, const htk::Error& why);

}  // namespace gestkit
