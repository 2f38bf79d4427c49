#pragma once

namespace yarvo_core {

// The error of the core's fallible operations.
enum class CoreError {
  Invalid,  // the input does not fit: no grant for this identity, a record that does not open, ...
  Crypto,   // a cryptographic, key-derivation, random-source or format failure, without detail
};

}  // namespace yarvo_core
