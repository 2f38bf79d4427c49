#pragma once
// A fresh folder for one test, and the permission bits of a path.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace yarvo_testing {

// A new folder /tmp/<prefix>.XXXXXX, removed with everything in it when the holder goes.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix) {
    std::string made = "/tmp/" + prefix + ".XXXXXX";
    if (::mkdtemp(made.data()) == nullptr) ADD_FAILURE() << "no temporary folder for " << prefix;
    else path_ = made;
  }
  ~TempFolder() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The permission bits of `p` (a failure when it does not exist).
inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

}  // namespace yarvo_testing
