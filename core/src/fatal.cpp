/*
 * Writes one message line to standard error and ends the process, the same way when the platform's
 * random source cannot fill a buffer.
 */
#include "yarvo_core/fatal.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "yarvo_platform/random.hpp"

namespace yarvo_core {
namespace {

[[noreturn]] void write_and_exit(const std::string& line) noexcept {
  // One write so that the line is not interleaved with another thread's output.
  std::size_t done = 0;
  // Keeps writing until the whole line is out: a write cut short by a signal is retried, and an
  // error or a zero-byte write gives up so the exit still happens.
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // _Exit runs no atexit handlers or static destructors before ending with kStopStatus.
  std::_Exit(kStopStatus);
}

}  // namespace

void fatal(std::string_view message) noexcept {
  std::string line(message);
  line += '\n';
  write_and_exit(line);
}

void fatal(std::string_view message, std::string_view detail) noexcept {
  std::string line(message);
  line += ": ";
  line += detail;
  line += '\n';
  write_and_exit(line);
}

void random_or_stop(std::span<std::uint8_t> out) noexcept {
  if (!yarvo_platform::random_bytes(out)) fatal("csprng");
}

}  // namespace yarvo_core
