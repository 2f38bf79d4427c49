#pragma once
// The operating system's random source.

#include <cstddef>
#include <cstdint>
#include <span>

namespace yarvo_platform {

// Fills `out` from the kernel's random source. Returns false when the source
// fails; `out` is then left in an unspecified state and must not be used.
[[nodiscard]] bool random_bytes(std::span<std::uint8_t> out) noexcept;

}  // namespace yarvo_platform
