#pragma once
// Generic credentials of the operating system's credential store, addressed
// by service and account: on Linux the Secret Service (an item with the
// attributes "service" and "account", labelled account + "." + service, in
// the default collection).
//
// The limits of the Windows store are kept on every system so that an entry
// that works here also works there: an account over 513 bytes, a target name
// (account + "." + service) that is empty or over 32767 bytes, and a secret
// over 1280 UTF-16 code units are refused.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace yarvo_platform::credential_store {

inline constexpr std::size_t kMaxAccountBytes = 513;
inline constexpr std::size_t kMaxTargetBytes = 32767;
inline constexpr std::size_t kMaxSecretUtf16Units = 1280;

struct Error {
  enum class Kind {
    Unavailable,  // the store cannot be used: no service, locked, unlock refused, bus lost
    Refused,      // a name or secret beyond the limits, or a secret that is not UTF-8 text
    Missing,      // no such credential, or its content is not readable text
  };
  Kind kind;
  std::string message;
};

// Whether the store takes an entry under these names, decided without asking the store: Refused when a name
// is not UTF-8 text, holds a NUL, or lies beyond the limits above.
std::expected<void, Error> admits(std::string_view service, std::string_view account);

class Entry {
 public:
  // Checks the names (admits) and connects to the store. Refused or Unavailable.
  [[nodiscard]] static std::expected<Entry, Error> open(std::string_view service, std::string_view account);

  // The stored password text. Missing when there is none (or it is not
  // text); Unavailable when the entry exists but cannot be read because the
  // store is locked and was not unlocked.
  [[nodiscard]] std::expected<std::string, Error> read() const;

  // Creates the credential or replaces its password text.
  [[nodiscard]] std::expected<void, Error> write(std::string_view secret) const;

  // Removes the credential; there being none is no failure. Unavailable when
  // the store cannot be used.
  [[nodiscard]] std::expected<void, Error> remove() const;

  const std::string& service() const noexcept { return service_; }
  const std::string& account() const noexcept { return account_; }
  // The Windows target name, used as the item's label: account + "." + service.
  std::string target() const { return account_ + "." + service_; }

 private:
  Entry(std::string service, std::string account) : service_(std::move(service)), account_(std::move(account)) {}
  std::string service_;
  std::string account_;
};

}  // namespace yarvo_platform::credential_store
