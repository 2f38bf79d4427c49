#pragma once
// The compression function G of Argon2 over 1 KiB blocks, in each of the
// forms the processor may offer. Every form gives the same bytes.

#include <cstdint>

namespace yarvo_core::keywrap {

// 128 little-endian 64-bit words; aligned for the widest vector loads.
struct alignas(64) Block {
  std::uint64_t v[128];
};

// next = G(prev, ref), or next ^= G(prev, ref) when `with_xor`. `next` may be
// `ref` (every read of the inputs comes before the first write); `prev` and
// `ref` are only read. Every form leaves its 2 KiB of working state, and what
// it spills, in its stack frame: argon2id clears that stack when it is done.
using Compress = void (*)(const Block& prev, const Block& ref, Block& next, bool with_xor);

void compress_portable(const Block& prev, const Block& ref, Block& next, bool with_xor);
#if defined(__x86_64__)
void compress_sse2(const Block& prev, const Block& ref, Block& next, bool with_xor);
// Only where the processor and the system support AVX2.
void compress_avx2(const Block& prev, const Block& ref, Block& next, bool with_xor);
#endif

}  // namespace yarvo_core::keywrap
