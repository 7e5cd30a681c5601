// Whole-file reads and crash-safe whole-file writes, for the state, seed and
// certificate files.
//
// Thread-safe as far as the files are: callers must not write one file from
// two threads at once.

#ifndef STANDIN_FILES_H_
#define STANDIN_FILES_H_

#include <string>

namespace standin {

bool ReadFile(const std::string& path, std::string* contents, std::string* error);

// Writes through a temporary file ("PATH.tmp") and a rename, so that a
// reader (or a crash) never sees half a file.
bool WriteFileAtomically(const std::string& path, const std::string& contents, std::string* error);

}  // namespace standin

#endif  // STANDIN_FILES_H_
