/*
 * Reads a whole file into memory, and replaces a whole file by writing a temporary one beside it
 * and renaming that into place.
 */
#include "standin/files.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace standin {

bool ReadFile(const std::string& path, std::string* contents, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // An empty file passes this test and yields empty contents.
  if (in.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  *contents = buffer.str();
  return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& contents, std::string* error) {
  const std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot create " + temporary;
    return false;
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size() &&
                 std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  // Closes first, so the file is closed even after a failed write.
  written = std::fclose(file) == 0 && written;
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace standin
