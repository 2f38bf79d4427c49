// G with SSE2 (every x86-64 processor) and with AVX2. Each function carries
// its own target, so the rest of the program keeps the baseline instruction
// set and one binary runs on every x86-64 machine.

#include "argon2id_blocks.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#define YARVO_AVX2 __attribute__((target("avx2")))

namespace yarvo_core::keywrap {
namespace {

// ---- SSE2: a register holds two words, one 16-byte register of the block.

inline __m128i mix2(__m128i x, __m128i y) {
  const __m128i z = _mm_mul_epu32(x, y);
  return _mm_add_epi64(_mm_add_epi64(x, y), _mm_add_epi64(z, z));
}
inline __m128i rotr32(__m128i x) { return _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }
inline __m128i rotr24(__m128i x) { return _mm_xor_si128(_mm_srli_epi64(x, 24), _mm_slli_epi64(x, 40)); }
inline __m128i rotr16(__m128i x) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(0, 3, 2, 1)), _MM_SHUFFLE(0, 3, 2, 1));
}
inline __m128i rotr63(__m128i x) { return _mm_xor_si128(_mm_srli_epi64(x, 63), _mm_add_epi64(x, x)); }

inline void quarter2(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  a = mix2(a, b);
  d = rotr32(_mm_xor_si128(d, a));
  c = mix2(c, d);
  b = rotr24(_mm_xor_si128(b, c));
  a = mix2(a, b);
  d = rotr16(_mm_xor_si128(d, a));
  c = mix2(c, d);
  b = rotr63(_mm_xor_si128(b, c));
}

// (x.high, y.low)
inline __m128i join2(__m128i x, __m128i y) {
  return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(x), _mm_castsi128_pd(y), 1));
}

// P on eight registers s0..s7 = (v0 v1) (v2 v3) ... (v14 v15): the rows of
// BLAKE2b's 4x4 matrix are (s0 s1) (s2 s3) (s4 s5) (s6 s7).
inline void permute2(__m128i& a0, __m128i& a1, __m128i& b0, __m128i& b1, __m128i& c0, __m128i& c1, __m128i& d0,
                     __m128i& d1) {
  quarter2(a0, b0, c0, d0);
  quarter2(a1, b1, c1, d1);
  // Diagonals: row b turned by one word, c by two, d by three.
  __m128i tb0 = join2(b0, b1), tb1 = join2(b1, b0);
  __m128i td0 = join2(d1, d0), td1 = join2(d0, d1);
  quarter2(a0, tb0, c1, td0);
  quarter2(a1, tb1, c0, td1);
  b0 = join2(tb1, tb0);
  b1 = join2(tb0, tb1);
  d0 = join2(td0, td1);
  d1 = join2(td1, td0);
}

// ---- AVX2: a register holds four words.

YARVO_AVX2 inline __m256i mix4(__m256i x, __m256i y) {
  const __m256i z = _mm256_mul_epu32(x, y);
  return _mm256_add_epi64(_mm256_add_epi64(x, y), _mm256_add_epi64(z, z));
}
YARVO_AVX2 inline __m256i rotr32(__m256i x) { return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }
YARVO_AVX2 inline __m256i rotr24(__m256i x) {
  const __m256i k = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10,  //
                                     3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
  return _mm256_shuffle_epi8(x, k);
}
YARVO_AVX2 inline __m256i rotr16(__m256i x) {
  const __m256i k = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9,  //
                                     2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
  return _mm256_shuffle_epi8(x, k);
}
YARVO_AVX2 inline __m256i rotr63(__m256i x) {
  return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}

YARVO_AVX2 inline void quarter4(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  a = mix4(a, b);
  d = rotr32(_mm256_xor_si256(d, a));
  c = mix4(c, d);
  b = rotr24(_mm256_xor_si256(b, c));
  a = mix4(a, b);
  d = rotr16(_mm256_xor_si256(d, a));
  c = mix4(c, d);
  b = rotr63(_mm256_xor_si256(b, c));
}

// P on one row of the block: four registers that are BLAKE2b's four rows.
YARVO_AVX2 inline void permute_row(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  quarter4(a, b, c, d);
  b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(0, 3, 2, 1));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(2, 1, 0, 3));
  quarter4(a, b, c, d);
  b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(2, 1, 0, 3));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(0, 3, 2, 1));
}

// (x.high, y.low) in each 128-bit half
YARVO_AVX2 inline __m256i join4(__m256i x, __m256i y) { return _mm256_alignr_epi8(y, x, 8); }

// P on two columns of the block at once: each 128-bit half of the eight
// registers is one column, laid out as in permute2.
YARVO_AVX2 inline void permute_columns(__m256i& a0, __m256i& a1, __m256i& b0, __m256i& b1, __m256i& c0, __m256i& c1,
                                       __m256i& d0, __m256i& d1) {
  quarter4(a0, b0, c0, d0);
  quarter4(a1, b1, c1, d1);
  __m256i tb0 = join4(b0, b1), tb1 = join4(b1, b0);
  __m256i td0 = join4(d1, d0), td1 = join4(d0, d1);
  quarter4(a0, tb0, c1, td0);
  quarter4(a1, tb1, c0, td1);
  b0 = join4(tb1, tb0);
  b1 = join4(tb0, tb1);
  d0 = join4(td0, td1);
  d1 = join4(td1, td0);
}

}  // namespace

void compress_sse2(const Block& prev, const Block& ref, Block& next, bool with_xor) {
  // Register k of the 8x8 matrix holds words 2k and 2k+1.
  const auto* p = reinterpret_cast<const __m128i*>(prev.v);
  const auto* q = reinterpret_cast<const __m128i*>(ref.v);
  auto* n = reinterpret_cast<__m128i*>(next.v);
  __m128i x[64], t[64];
  for (int k = 0; k < 64; ++k) x[k] = _mm_xor_si128(_mm_load_si128(p + k), _mm_load_si128(q + k));
  for (int k = 0; k < 64; ++k) t[k] = with_xor ? _mm_xor_si128(x[k], _mm_load_si128(n + k)) : x[k];
  for (int i = 0; i < 8; ++i) {
    __m128i* s = x + 8 * i;
    permute2(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]);
  }
  for (int j = 0; j < 8; ++j) {
    __m128i* s = x + j;
    permute2(s[0], s[8], s[16], s[24], s[32], s[40], s[48], s[56]);
  }
  for (int k = 0; k < 64; ++k) _mm_store_si128(n + k, _mm_xor_si128(x[k], t[k]));
}

YARVO_AVX2 void compress_avx2(const Block& prev, const Block& ref, Block& next, bool with_xor) {
  // Register k holds words 4k..4k+3: a row of the matrix is four registers,
  // and register 4i+k holds the registers of columns 2k and 2k+1 in row i.
  const auto* p = reinterpret_cast<const __m256i*>(prev.v);
  const auto* q = reinterpret_cast<const __m256i*>(ref.v);
  auto* n = reinterpret_cast<__m256i*>(next.v);
  __m256i x[32], t[32];
  for (int k = 0; k < 32; ++k) x[k] = _mm256_xor_si256(_mm256_load_si256(p + k), _mm256_load_si256(q + k));
  for (int k = 0; k < 32; ++k) t[k] = with_xor ? _mm256_xor_si256(x[k], _mm256_load_si256(n + k)) : x[k];
  for (int i = 0; i < 8; ++i) {
    __m256i* s = x + 4 * i;
    permute_row(s[0], s[1], s[2], s[3]);
  }
  for (int k = 0; k < 4; ++k) {
    __m256i* s = x + k;
    permute_columns(s[0], s[4], s[8], s[12], s[16], s[20], s[24], s[28]);
  }
  for (int k = 0; k < 32; ++k) _mm256_store_si256(n + k, _mm256_xor_si256(x[k], t[k]));
}

}  // namespace yarvo_core::keywrap

#endif
