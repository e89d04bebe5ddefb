// Listing a folder, for what reads a tree (gestkit build), a set (gestkit
// check) or a folder it writes (the models folder of gestkit train).
#pragma once

#include <string>
#include <vector>

#include "htk/error.h"

namespace corpus {

// One entry of a folder.
struct FolderEntry {
  enum class Kind { kFile, kFolder, kOther };  // kOther: a FIFO, a device, a broken link
  std::string name;
  Kind kind = Kind::kOther;
};

// The entries of the folder at path but "." and "..", sorted bytewise.
// Links are followed. The kind comes from the listing itself where the file
// system gives it, so a folder of thousands of files is not looked up file
// by file. Returns false with "PATH: REASON" in *err (kSystem, with the
// errno) when the folder cannot be opened or a read of it fails part way.
bool list_folder(const std::string& path, std::vector<FolderEntry>* entries, htk::Error* err);

// The last component of path: what follows its last "/", or path itself.
std::string base_name(const std::string& path);

// dir and name joined by one "/".
std::string join_path(const std::string& dir, const std::string& name);

}  // namespace corpus
