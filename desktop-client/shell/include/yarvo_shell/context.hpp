#pragma once
// The application context: everything the shell needs to open the window and serve its page. It is generated
// at build time from the application configuration (tools/context_gen.cpp) and built once at start-up.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yarvo_shell {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
};

// Semantic version 2.0.0: MAJOR.MINOR.PATCH[-pre-release][+build], numbers without leading zeros.
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string product_name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct WindowConfig {
  std::string label;
  std::string page;  // a key of the file table without its leading "/"
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool center = false;
  bool resizable = true;
};

struct EmbeddedFile {
  std::string_view key;  // "/" followed by the path relative to the page folder
  std::span<const std::uint8_t> brotli;
};

struct InlineHash {
  enum class Kind { Script, Style } kind;
  std::string source;  // e.g. 'sha256-...'
};

struct PageHashes {
  std::string key;
  std::vector<InlineHash> hashes;
};

struct FileTable {
  std::vector<EmbeddedFile> files;
  std::vector<std::string> script_hashes;  // apply to every page
  std::vector<PageHashes> page_hashes;     // each page's own inline content

  const EmbeddedFile* find(std::string_view key) const;
  const PageHashes* hashes_of(std::string_view key) const;
};

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;  // rows top to bottom, 8-bit red, green, blue, alpha
};

struct AccessEntry {
  std::string command;
  std::string window;  // label of the window the entry applies to
  bool local = true;   // admits the local page only
};

struct AccessTable {
  std::vector<AccessEntry> allowed;
  bool check_application_commands = false;

  bool admits(std::string_view command, std::string_view window, bool local_page) const;
};

struct Context {
  std::string identifier;
  std::string product_name;
  std::string version;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  FileTable files;
  WindowIcon icon;
  std::string_view bridge_script;  // runs in the page's own world of the top frame
  std::string_view relay_script;   // runs in the shell's isolated world of the top frame, with the run's token
                                   // in place of names::relay_token_placeholder
  AccessTable access;
  std::string config_dir;  // where the configuration was on the build machine; informational
};

}  // namespace yarvo_shell
