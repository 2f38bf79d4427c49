#pragma once
// The data folder and its files.
//
// The data folder holds config.json (the server address and login, exactly as given at enrollment) and
// key.json (the wrapped identity secret). The folder is the user's alone: created with mode 0700, its files
// 0600, and each file replaced by writing a temporary file beside it, flushing it and renaming it over the old
// one, so a failed write leaves the earlier file whole.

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

// Creates `folder` and every missing parent with mode 0700 whatever the umask (a folder that exists is
// accepted as it is); false when a component cannot be created or exists as something else.
[[nodiscard]] bool create_private_folder(const std::filesystem::path& folder);

// Replaces folder/name with `content`: written to a new temporary file of mode 0600 in the same folder
// ("." + name + "." and six letters or digits), flushed to stable storage, renamed over the old file, the
// folder flushed. On failure the temporary file is removed and the earlier file, if any, is left whole. The
// temporary files of `name` that an earlier write cut short left behind are removed first; one that another
// write is filling at the same time goes too, and that write fails instead of renaming it.
[[nodiscard]] bool write_file_atomically(const std::filesystem::path& folder, std::string_view name,
                                         std::string_view content);

}  // namespace yarvo_client_app::session
