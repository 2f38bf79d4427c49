#pragma once
// The one way out for unrecoverable conditions.

#include <cstdint>
#include <span>
#include <string_view>

namespace yarvo_core {

// The exit status of a program stopped by fatal.
inline constexpr int kStopStatus = 101;

// Writes `message` and a newline to standard error and ends the process with
// status kStopStatus (101). Nothing else runs: no destructors, no atexit
// handlers.
[[noreturn]] void fatal(std::string_view message) noexcept;

// The same, with ": " and `detail` after the message.
[[noreturn]] void fatal(std::string_view message, std::string_view detail) noexcept;

// Fills `out` from the operating system's random source, or stops the program
// with "csprng" when the source fails.
void random_or_stop(std::span<std::uint8_t> out) noexcept;

}  // namespace yarvo_core
