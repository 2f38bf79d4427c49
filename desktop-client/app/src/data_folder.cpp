#include "data_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

// The name of a temporary file of `name`: "." + name + kTemporaryMark and the six letters or digits that
// mkostemp puts in place of its template's X's. The mark is the program's, so that no name a person gives a
// file of their own (".key.json.backup", ".config.json.before") is ever taken for one.
constexpr std::string_view kTemporaryMark = ".yarvo-tmp.";
constexpr std::string_view kRandomTail = "XXXXXX";

bool is_temporary_of(std::string_view entry, std::string_view name) {
  if (entry.size() != 1 + name.size() + kTemporaryMark.size() + kRandomTail.size() || entry[0] != '.' ||
      entry.substr(1, name.size()) != name || entry.substr(1 + name.size(), kTemporaryMark.size()) != kTemporaryMark)
    return false;
  for (char c : entry.substr(entry.size() - kRandomTail.size()))
    if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z')) return false;
  return true;
}

// Removes the temporary files of `name` that a write cut short (the process killed, the power lost) left in
// the folder. Only regular files go: a folder or a symbolic link of such a name is left alone.
void remove_left_over_temporaries(const std::filesystem::path& folder, std::string_view name) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_temporary_of(entry->d_name, name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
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

// A new temporary file of `name` in `folder` holding `content`, mode 0600, flushed to stable storage: its
// path, or none (and nothing left behind).
std::optional<std::string> written_temporary(const std::filesystem::path& folder, std::string_view name,
                                             std::string_view content) {
  std::string file_name = ".";
  file_name += name;
  file_name += kTemporaryMark;
  file_name += kRandomTail;
  std::string temporary = (folder / file_name).string();
  Fd f{::mkostemp(temporary.data(), O_CLOEXEC)};
  if (f.fd < 0) return std::nullopt;
  bool written = ::fchmod(f.fd, 0600) == 0 && write_all(f.fd, content) && ::fsync(f.fd) == 0;
  written = ::close(f.fd) == 0 && written;
  f.fd = -1;
  if (!written) {
    ::unlink(temporary.c_str());
    return std::nullopt;
  }
  return temporary;
}

// The renames reach the disk with the folder.
bool flush_folder(const std::filesystem::path& folder) {
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  return dir.fd >= 0 && ::fsync(dir.fd) == 0;
}

// A temporary file renamed over its file, and what became of the entry the file's name held before.
struct Placed {
  enum class Earlier {
    None,      // there was none
    SetAside,  // exchanged with the new file: it is at the temporary file's name now
    Lost,      // replaced, as a plain rename does (the file system cannot exchange two names)
  };
  Earlier earlier;
  std::string temporary;
  std::string target;
};

// Renames `temporary` over `target`, setting an earlier regular file (or link) aside where the file system can
// exchange the two names. None when nothing was renamed.
std::optional<Placed> place(const std::string& temporary, const std::string& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::nullopt;
    // A name that appears meanwhile is not replaced: putting the earlier state back removes the new file.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
      return Placed{Placed::Earlier::None, temporary, target};
    if (errno != EINVAL || ::rename(temporary.c_str(), target.c_str()) != 0) return std::nullopt;
    return Placed{Placed::Earlier::None, temporary, target};
  }
  // A folder of that name is not moved aside: the rename over it fails, as a plain one does.
  if (S_ISDIR(st.st_mode)) return std::nullopt;
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
    return Placed{Placed::Earlier::SetAside, temporary, target};
  if (errno != EINVAL || ::rename(temporary.c_str(), target.c_str()) != 0) return std::nullopt;
  return Placed{Placed::Earlier::Lost, temporary, target};
}

// Puts the earlier entry of a placed file back; the new file goes. False when that is not possible.
bool put_back(const Placed& placed) {
  switch (placed.earlier) {
    case Placed::Earlier::None: return ::unlink(placed.target.c_str()) == 0;
    case Placed::Earlier::SetAside: return ::rename(placed.temporary.c_str(), placed.target.c_str()) == 0;
    case Placed::Earlier::Lost: return false;
  }
  return false;
}

// Removes the earlier file that was set aside, once the new one stands. One left behind is swept later.
void drop_earlier(const Placed& placed) {
  if (placed.earlier == Placed::Earlier::SetAside) ::unlink(placed.temporary.c_str());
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
  bool created = false;
  for (const auto& part : folder) {
    made /= part;
    created = ::mkdir(made.c_str(), 0700) == 0;
    if (created) {
      // The umask may have taken bits away; the folder is the user's alone, exactly.
      if (::chmod(made.c_str(), 0700) != 0) return false;
      continue;
    }
    if (errno != EEXIST) return false;
    struct stat st {};
    if (::stat(made.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  if (made.empty()) return false;
  if (created) return true;
  // The folder was there before: whoever could write it could put another server into config.json. Its owner
  // is asked and its mode set through one descriptor, so that both concern the same folder.
  Fd dir{::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  struct stat st {};
  if (dir.fd < 0 || ::fstat(dir.fd, &st) != 0 || st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 07777) == 0700 || ::fchmod(dir.fd, 0700) == 0;
}

std::expected<void, WriteFailure> write_files_atomically(const std::filesystem::path& folder, const FileText& first,
                                                         const FileText& second) {
  remove_left_over_temporaries(folder, first.name);
  remove_left_over_temporaries(folder, second.name);
  const std::optional<std::string> first_temporary = written_temporary(folder, first.name, first.content);
  if (!first_temporary) return std::unexpected(WriteFailure{0, true});
  const std::optional<std::string> second_temporary = written_temporary(folder, second.name, second.content);
  if (!second_temporary) {
    ::unlink(first_temporary->c_str());
    return std::unexpected(WriteFailure{1, true});
  }

  const std::optional<Placed> placed_first = place(*first_temporary, (folder / std::string(first.name)).string());
  if (!placed_first) {
    ::unlink(first_temporary->c_str());
    ::unlink(second_temporary->c_str());
    return std::unexpected(WriteFailure{0, true});
  }
  const std::optional<Placed> placed_second = place(*second_temporary, (folder / std::string(second.name)).string());
  if (!placed_second) {
    ::unlink(second_temporary->c_str());
    const bool kept = put_back(*placed_first);
    (void)flush_folder(folder);
    return std::unexpected(WriteFailure{1, kept});
  }
  if (!flush_folder(folder)) {
    // The second goes back first: when it cannot, the first stays new beside it, so that the two still belong
    // together.
    const bool kept = put_back(*placed_second) && put_back(*placed_first);
    (void)flush_folder(folder);
    return std::unexpected(WriteFailure{1, kept});
  }
  drop_earlier(*placed_first);
  drop_earlier(*placed_second);
  return {};
}

}  // namespace yarvo_client_app::session
