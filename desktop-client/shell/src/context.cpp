/*
 * Parses semantic versions, and looks up entries in the shell's file and access tables by linear
 * search that returns the first match. parse_semver cuts off build metadata at the first '+', then
 * the pre-release at the first '-'. It reads what remains as exactly three dot-separated numbers.
 */
#include "yarvo_shell/context.hpp"

#include <algorithm>
#include <charconv>

namespace yarvo_shell {
namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> numeric(std::string_view s) {
  // Rejects empty text, non-digits and leading zeros such as "01"; from_chars then refuses values
  // beyond the uint64 range.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers, none empty; in a pre-release a numeric one has no leading zero.
bool valid_identifiers(std::string_view s, bool pre_release) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
    // Only numeric identifiers in a pre-release forbid leading zeros; build metadata may contain
    // "01".
    if (pre_release && all_digits(part) && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The '+' is cut first so that a '-' inside build metadata is not taken for a pre-release:
  // "1.0.0+a-b" has build "a-b" and no pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = numeric(text.substr(0, dot));
    if (!n) return std::nullopt;
    *fields[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return v;
}

const EmbeddedFile* FileTable::find(std::string_view key) const {
  auto it = std::find_if(files.begin(), files.end(), [&](const EmbeddedFile& f) { return f.key == key; });
  return it == files.end() ? nullptr : &*it;
}

const PageHashes* FileTable::hashes_of(std::string_view key) const {
  auto it = std::find_if(page_hashes.begin(), page_hashes.end(), [&](const PageHashes& p) { return p.key == key; });
  return it == page_hashes.end() ? nullptr : &*it;
}

bool AccessTable::admits(std::string_view command, std::string_view window, bool local_page) const {
  return std::any_of(allowed.begin(), allowed.end(), [&](const AccessEntry& e) {
    // Command and window must match exactly; an entry marked local admits only calls from the
    // shell's own page, while an unmarked one admits calls from any page.
    return e.command == command && e.window == window && (local_page || !e.local);
  });
}

}  // namespace yarvo_shell
