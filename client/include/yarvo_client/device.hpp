#pragma once
// The device-secret store: one 32-byte secret per account label (login, "@",
// server address), created when there is none that can be used.

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "yarvo_core/secret.hpp"

namespace yarvo_client::device {

using DeviceSecret = yarvo_core::SecretArray<32>;

class DeviceStore {
 public:
  virtual ~DeviceStore() = default;
  // Returns the secret stored under the label, or creates, stores and
  // returns a new one. Has no error result: a store that cannot work stops
  // the program.
  virtual DeviceSecret get_or_create(std::string_view account_label) = 0;
};

// Over the operating system's credential store: one entry per label under
// the service name, holding the secret's base64 text (44 characters).
class OsKeyring final : public DeviceStore {
 public:
  explicit OsKeyring(std::string_view service_name) : service_name_(service_name) {}
  const std::string& service_name() const noexcept { return service_name_; }
  // Whether the credential store can keep an entry under the label (UTF-8 without NUL, within the store's
  // limits on names); decided without asking the store. get_or_create stops the program for a label it
  // refuses, so a caller holding text from outside asks this first.
  bool admits(std::string_view account_label) const;
  DeviceSecret get_or_create(std::string_view account_label) override;

 private:
  std::string service_name_;
};

// In memory, for the library's users that need no persistence.
class MemoryDevice final : public DeviceStore {
 public:
  DeviceSecret get_or_create(std::string_view account_label) override;

 private:
  std::mutex mutex_;
  std::map<std::string, DeviceSecret, std::less<>> keys_;
};

}  // namespace yarvo_client::device
