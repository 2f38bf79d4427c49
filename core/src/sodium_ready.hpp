#pragma once

namespace yarvo_core {

// Initialises libsodium once (it picks its fastest implementations then);
// every entry point that uses its primitives calls this first.
void ensure_sodium() noexcept;

}  // namespace yarvo_core
