#pragma once
// Random passwords from fixed character classes, with at least one character
// of every enabled class.

#include <cstddef>

#include "yarvo_core/secret.hpp"

namespace yarvo_core::pwgen {

// Classes added to the always-present lower-case letters. Look-alike
// characters (l, o, I, O, 0, 1) are never used.
struct PwgenOptions {
  bool upper = false;    // "ABCDEFGHJKLMNPQRSTUVWXYZ"
  bool digits = false;   // "23456789"
  bool symbols = false;  // "!@#$%^&*()-_=+?"
};

// The longest password `generate` makes: every draw is one random byte, so
// no index bound may exceed 256.
inline constexpr std::size_t max_length = 256;

// A new password of max(requested_length, 8) ASCII characters; a request
// above `max_length` gets `max_length` characters. Stops the program with
// "csprng" when the random source fails.
SecretBytes generate(std::size_t requested_length, PwgenOptions options);

}  // namespace yarvo_core::pwgen
