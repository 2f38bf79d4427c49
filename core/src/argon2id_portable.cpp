// G on plain 64-bit words, for processors without a vector form here.

#include "argon2id_blocks.hpp"

namespace yarvo_core::keywrap {
namespace {

inline std::uint64_t rotr(std::uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// BLAKE2b's addition with the 32-bit products mixed in (fBlaMka).
inline std::uint64_t mix(std::uint64_t x, std::uint64_t y) {
  constexpr std::uint64_t kLow = 0xFFFFFFFFu;
  return x + y + 2 * ((x & kLow) * (y & kLow));
}

inline void quarter(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d) {
  a = mix(a, b);
  d = rotr(d ^ a, 32);
  c = mix(c, d);
  b = rotr(b ^ c, 24);
  a = mix(a, b);
  d = rotr(d ^ a, 16);
  c = mix(c, d);
  b = rotr(b ^ c, 63);
}

// The permutation P on sixteen words v0..v15, held as a 4x4 matrix.
inline void permute(std::uint64_t* v[16]) {
  quarter(*v[0], *v[4], *v[8], *v[12]);
  quarter(*v[1], *v[5], *v[9], *v[13]);
  quarter(*v[2], *v[6], *v[10], *v[14]);
  quarter(*v[3], *v[7], *v[11], *v[15]);
  quarter(*v[0], *v[5], *v[10], *v[15]);
  quarter(*v[1], *v[6], *v[11], *v[12]);
  quarter(*v[2], *v[7], *v[8], *v[13]);
  quarter(*v[3], *v[4], *v[9], *v[14]);
}

}  // namespace

void compress_portable(const Block& prev, const Block& ref, Block& next, bool with_xor) {
  // The block is an 8x8 matrix of 16-byte registers: P runs on each row of
  // registers, then on each column.
  Block r, t;
  for (int i = 0; i < 128; ++i) r.v[i] = prev.v[i] ^ ref.v[i];
  for (int i = 0; i < 128; ++i) t.v[i] = with_xor ? r.v[i] ^ next.v[i] : r.v[i];
  std::uint64_t* v[16];
  for (int row = 0; row < 8; ++row) {
    for (int k = 0; k < 16; ++k) v[k] = &r.v[16 * row + k];
    permute(v);
  }
  for (int col = 0; col < 8; ++col) {
    for (int k = 0; k < 8; ++k) {
      v[2 * k] = &r.v[16 * k + 2 * col];
      v[2 * k + 1] = &r.v[16 * k + 2 * col + 1];
    }
    permute(v);
  }
  for (int i = 0; i < 128; ++i) next.v[i] = r.v[i] ^ t.v[i];
}

}  // namespace yarvo_core::keywrap
