#pragma once
// Argon2id version 0x13 over libargon2, every lane on the calling thread.

#include <cstdint>
#include <span>

#include "yarvo_core/keywrap.hpp"

namespace yarvo_core::keywrap {

// Fills `out` with the Argon2id tag. Returns false when libargon2 refuses the
// inputs or its working memory cannot be had. The costs are not checked here.
bool argon2id(std::span<std::uint8_t> out, std::span<const std::uint8_t> password,
              std::span<const std::uint8_t> salt, std::span<const std::uint8_t> secret,
              std::span<const std::uint8_t> associated, const KdfParams& params);

}  // namespace yarvo_core::keywrap
