/*
 * Runs sodium_init once per process through a function-local static, and stops the program if it
 * fails.
 */
#include "sodium_ready.hpp"

#include <sodium.h>

#include "yarvo_core/fatal.hpp"

namespace yarvo_core {

void ensure_sodium() noexcept {
  static const bool ready = [] {
    if (sodium_init() < 0) fatal("libsodium", "initialisation failed");
    return true;
  }();
  (void)ready;
}

}  // namespace yarvo_core
