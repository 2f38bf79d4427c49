#pragma once
// Argon2id version 0x13 (RFC 9106), every lane on the calling thread. H and
// H' are libsodium's BLAKE2b; the memory filling is our own, in the fastest
// form of G that the processor supports.

#include <cstdint>
#include <span>

#include "yarvo_core/keywrap.hpp"

namespace yarvo_core::keywrap {

// Fills `out` with the Argon2id tag. Returns false when the inputs are out of
// Argon2's range (a tag shorter than 16 bytes, which libsodium's BLAKE2b cannot
// give, or any input of 2^32 bytes or more) or when the working memory cannot
// be had. The costs are not checked here.
//
// The working memory is mapped for this call only, marked to be left out of
// core dumps and of forked children. Before the call returns, on every path,
// it is wiped, and so are H0 and the stack below the caller's frame as deep
// as the derivation went: G's working state, the addressing blocks and
// BLAKE2b's state go with it. The processor's registers are not cleared.
[[nodiscard]] bool argon2id(std::span<std::uint8_t> out, std::span<const std::uint8_t> password,
                            std::span<const std::uint8_t> salt, std::span<const std::uint8_t> secret,
                            std::span<const std::uint8_t> associated, const KdfParams& params);

// The forms of G. `Best` is the one argon2id uses: AVX2 where the processor
// has it, SSE2 on any other x86-64 processor, portable elsewhere.
enum class Argon2Form { Best, Portable, Sse2, Avx2 };

bool available(Argon2Form form) noexcept;

// argon2id with a given form, for the tests and the benchmarks; false when
// the form is not available here.
[[nodiscard]] bool argon2id_in(Argon2Form form, std::span<std::uint8_t> out, std::span<const std::uint8_t> password,
                               std::span<const std::uint8_t> salt, std::span<const std::uint8_t> secret,
                               std::span<const std::uint8_t> associated, const KdfParams& params);

}  // namespace yarvo_core::keywrap
