#include "data_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace yarvo_client_app::session {
namespace {

bool has_entry(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The name of a temporary file of `name`: "." + name + "." and the six letters or digits that mkostemp puts
// in place of its template's X's.
constexpr std::string_view kTemporaryTail = ".XXXXXX";

bool is_temporary_of(std::string_view entry, std::string_view name) {
  if (entry.size() != 1 + name.size() + kTemporaryTail.size() || entry[0] != '.' ||
      entry.substr(1, name.size()) != name || entry[1 + name.size()] != '.')
    return false;
  for (char c : entry.substr(2 + name.size()))
    if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z')) return false;
  return true;
}

// Removes the temporary files of `name` that a write cut short (the process killed, the power lost) left in
// the folder. Only files go: a folder of such a name is left alone.
void remove_left_over_temporaries(const std::filesystem::path& folder, std::string_view name) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir))
    if (is_temporary_of(entry->d_name, name)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
  ::closedir(dir);
}

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool is_enrolled(const std::filesystem::path& data_dir) {
  return has_entry(data_dir / kConfigFile) && has_entry(data_dir / kKeyFile);
}

std::optional<std::string> read_file(const std::filesystem::path& file) {
  // Anything but a regular file (a symbolic link to one is followed) is no file: a FIFO would block the open
  // until a writer came, a device may never end. Asked before the open, so that no such thing is opened in
  // passing, and again of what was opened, which never waits, in case the name was replaced in between.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (f.fd < 0) return std::nullopt;
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(f.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

bool create_private_folder(const std::filesystem::path& folder) {
  std::filesystem::path made;
  for (const auto& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) == 0) {
      // The umask may have taken bits away; the folder is the user's alone, exactly.
      if (::chmod(made.c_str(), 0700) != 0) return false;
      continue;
    }
    if (errno != EEXIST) return false;
    struct stat st {};
    if (::stat(made.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return !made.empty();
}

bool write_file_atomically(const std::filesystem::path& folder, std::string_view name, std::string_view content) {
  remove_left_over_temporaries(folder, name);
  std::string file_name = ".";
  file_name += name;
  file_name += kTemporaryTail;
  std::string temporary = (folder / file_name).string();
  Fd f{::mkostemp(temporary.data(), O_CLOEXEC)};
  if (f.fd < 0) return false;
  bool written = ::fchmod(f.fd, 0600) == 0 && write_all(f.fd, content) && ::fsync(f.fd) == 0;
  written = ::close(f.fd) == 0 && written;
  f.fd = -1;
  if (!written || ::rename(temporary.c_str(), (folder / std::string(name)).c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
  return true;
}

}  // namespace yarvo_client_app::session
