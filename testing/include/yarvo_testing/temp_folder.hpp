#pragma once
// A fresh folder for one test, a file written by hand, the permission bits of a path, a file-size limit that
// makes writes fail part-way, and reading beside a FIFO without hanging.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <string_view>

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

// Writes `content` to `file` as a person's editor would: in place, created or truncated. False when it fails.
inline bool write_text(const std::filesystem::path& file, std::string_view content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  return !out.fail();
}

// The permission bits of `p` (a failure when it does not exist).
inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sets a file-size limit for its lifetime, so that a longer write fails part-way as on a full disk.
struct FileSizeLimit {
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  rlimit saved{};
};

// Runs `read`, which must not wait on the FIFO `fifo`, on a thread of its own and gives its result. A read still
// waiting after ten seconds is a failure; the FIFO is then opened for writing, which lets a reader blocked in
// its open go on, so that the test ends either way.
template <class Read>
auto without_waiting_on(const std::filesystem::path& fifo, Read read) {
  auto result = std::async(std::launch::async, std::move(read));
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the read waits on " << fifo;
    ::close(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
  }
  return result.get();
}

}  // namespace yarvo_testing
