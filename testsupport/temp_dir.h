// TempDir: a fresh directory under the system's temporary directory,
// removed with everything in it when the object goes.
//
// Thread-safety: immutable after construction.
#ifndef TESTSUPPORT_TEMP_DIR_H_
#define TESTSUPPORT_TEMP_DIR_H_

#include <filesystem>
#include <string>

namespace testsupport {

class TempDir {
 public:
  // The directory's name starts with `prefix`. Aborts the test program when
  // no directory can be made: nothing sensible can follow.
  explicit TempDir(const std::string& prefix = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the directory (not created).
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport

#endif  // TESTSUPPORT_TEMP_DIR_H_
