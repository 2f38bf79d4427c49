#pragma once
// The data folder and its files.
//
// The data folder holds config.json (the server address and login, exactly as given at enrollment) and
// key.json (the wrapped identity secret). The folder is the user's alone: created with mode 0700 or, when it
// exists already, set to 0700 if it is the user's and refused if it is not; its files are 0600. Each file is
// replaced by writing a temporary file beside it, flushing it and renaming it over the old one, so a failed
// write leaves the earlier file whole. A temporary file is named "." + name + ".yarvo-tmp." and six letters or
// digits; nothing else in the folder is ever removed.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace yarvo_client_app::session {

inline constexpr const char* kConfigFile = "config.json";
inline constexpr const char* kKeyFile = "key.json";

// Whether the data folder holds both config.json and key.json, entries of any kind (a folder counts). Only
// their metadata is asked for; an error of any kind counts as a missing file. config.json is asked first and
// key.json only when it exists.
bool is_enrolled(const std::filesystem::path& data_dir);

// The whole content of a regular file; none for a file that is missing, not a regular file or unreadable.
[[nodiscard]] std::optional<std::string> read_file(const std::filesystem::path& file);

// Makes `folder` the user's alone. Every missing component is created with mode 0700 whatever the umask. A
// `folder` that exists already must belong to the effective user, and is then set to 0700; one of another
// user is refused and left as it is. A symbolic link in its place is followed: the folder it leads to is the
// one checked and set, as the files are written through it too. Parents that exist are left as they are.
// False when a component cannot be created or exists as something else, or the folder is another user's or
// cannot be set.
[[nodiscard]] bool create_private_folder(const std::filesystem::path& folder);

// One file of a pair written together.
struct FileText {
  std::string_view name;
  std::string_view content;
};

// A failed write_files_atomically: the file that could not be written (0 the first, 1 the second) and whether
// the folder holds the earlier two again, each whole as it was or absent as it was.
struct WriteFailure {
  std::size_t file;
  bool earlier_kept;
};

// Replaces two files of `folder` together. Each is written to a new temporary file of mode 0600 in the same
// folder and flushed to stable storage; only when both are, the first is renamed over its file, then the second,
// and the folder is flushed after both. When a temporary file cannot be written or the first rename fails,
// neither file has changed and no temporary file is left. When the second rename or the flush of the folder
// fails, the earlier files are put back (an earlier regular file was set aside by exchanging it with the new
// one; a file that was missing before is removed again); `earlier_kept` says whether that succeeded. On a file
// system that cannot exchange two names a replaced file cannot be put back. Nothing is set aside in place of a
// folder of either name: the rename over it fails. The temporary files of either name that an earlier write cut
// short left behind (regular files of that exact form) are removed first; one that another write is filling at
// the same time goes too, and that write fails instead of renaming it.
[[nodiscard]] std::expected<void, WriteFailure> write_files_atomically(const std::filesystem::path& folder,
                                                                       const FileText& first, const FileText& second);

}  // namespace yarvo_client_app::session
