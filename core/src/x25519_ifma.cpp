// The X25519 ladder for eight points at once with AVX-512 IFMA. Every
// function carries its own target, so the rest of the program keeps the
// baseline instruction set and one binary runs on every x86-64 machine.
//
// A field element mod p = 2^255 - 19 is five limbs in radix 2^51, one
// 64-bit lane per point. The multipliers read only the low 52 bits of their
// inputs, so every limb that reaches a multiplication is below 2^52: every
// operation ends with a carry that restores that.

#include "x25519.hpp"

#if defined(__x86_64__)

#include <immintrin.h>
#include <sodium.h>

#define YARVO_IFMA __attribute__((target("avx512f,avx512ifma")))
// The field operations are inlined and their loops unrolled, so that the
// limbs and the columns stay in registers.
#define YARVO_IFMA_INLINE __attribute__((target("avx512f,avx512ifma"), always_inline)) inline

namespace yarvo_core::vault {
namespace {

constexpr std::uint64_t kMask51 = (std::uint64_t{1} << 51) - 1;

struct Fe {
  __m512i l[5];
};

YARVO_IFMA_INLINE __m512i splat(std::uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
YARVO_IFMA_INLINE __m512i add64(__m512i a, __m512i b) { return _mm512_add_epi64(a, b); }
// Shifts through the compiler's vector operators: GCC 12's shift intrinsics
// warn of an uninitialised value inside them.
YARVO_IFMA_INLINE __m512i shl(__m512i a, unsigned n) {
  return reinterpret_cast<__m512i>(reinterpret_cast<__v8du>(a) << n);
}
YARVO_IFMA_INLINE __m512i shr(__m512i a, unsigned n) {
  return reinterpret_cast<__m512i>(reinterpret_cast<__v8du>(a) >> n);
}
YARVO_IFMA_INLINE __m512i times19(__m512i a) { return add64(add64(a, shl(a, 1)), shl(a, 4)); }

// One carry over all limbs at once: limbs below 2^63 in, below 2^52 out
// (2^51 plus a carry of at most 2^12, times 19 for the lowest), the value
// unchanged mod p.
YARVO_IFMA_INLINE void carry(__m512i c[5]) {
  const __m512i mask = splat(kMask51);
  __m512i t[5];
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) {
    t[i] = shr(c[i], 51);
    c[i] = _mm512_and_si512(c[i], mask);
  }
#pragma GCC unroll 16
  for (int i = 1; i < 5; ++i) c[i] = add64(c[i], t[i - 1]);
  c[0] = _mm512_madd52lo_epu64(c[0], t[4], splat(19));  // t[4] * 19 is far below 2^52
}

// The columns of a product: column k, of weight 2^(51k), is lo[k] + 2 hi[k]
// (hi holds the upper halves of the 104-bit products, of weight 2^52 above
// their column).
struct Columns {
  __m512i lo[10], hi[10];

  YARVO_IFMA_INLINE Columns() {
#pragma GCC unroll 16
    for (int k = 0; k < 10; ++k) lo[k] = hi[k] = _mm512_setzero_si512();
  }

  // Adds a * b to column k.
  YARVO_IFMA_INLINE void add(int k, __m512i a, __m512i b) {
    lo[k] = _mm512_madd52lo_epu64(lo[k], a, b);
    hi[k + 1] = _mm512_madd52hi_epu64(hi[k + 1], a, b);
  }

  YARVO_IFMA_INLINE void double_all() {
#pragma GCC unroll 16
    for (int k = 0; k < 10; ++k) {
      lo[k] = shl(lo[k], 1);
      hi[k] = shl(hi[k], 1);
    }
  }

  // Into a carried element: columns 5..9 fold onto 0..4 times 19, since
  // 2^255 = 19 mod p. Each column is below 15 * 2^52, so a folded limb
  // stays below 2^61.
  YARVO_IFMA_INLINE Fe reduce() const {
    Fe r;
#pragma GCC unroll 16
    for (int k = 0; k < 5; ++k) {
      const __m512i low = add64(lo[k], shl(hi[k], 1));
      const __m512i high = add64(lo[k + 5], shl(hi[k + 5], 1));
      r.l[k] = add64(low, times19(high));
    }
    carry(r.l);
    return r;
  }
};

YARVO_IFMA_INLINE Fe mul(const Fe& f, const Fe& g) {
  Columns c;
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) {
#pragma GCC unroll 16
    for (int j = 0; j < 5; ++j) c.add(i + j, f.l[i], g.l[j]);
  }
  return c.reduce();
}

// f^2: the products of two different limbs once, doubled, then the squares.
YARVO_IFMA_INLINE Fe sq(const Fe& f) {
  Columns c;
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) {
#pragma GCC unroll 16
    for (int j = i + 1; j < 5; ++j) c.add(i + j, f.l[i], f.l[j]);
  }
  c.double_all();
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) c.add(2 * i, f.l[i], f.l[i]);
  return c.reduce();
}

YARVO_IFMA Fe sq_times(Fe f, int n) {
  for (int i = 0; i < n; ++i) f = sq(f);
  return f;
}

YARVO_IFMA_INLINE Fe add(const Fe& f, const Fe& g) {
  Fe r;
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) r.l[i] = add64(f.l[i], g.l[i]);
  carry(r.l);
  return r;
}

// f - g + 4p: every limb of 4p is at least 2^53 - 76, above any limb of g.
YARVO_IFMA_INLINE Fe sub(const Fe& f, const Fe& g) {
  const __m512i low = splat(4 * ((std::uint64_t{1} << 51) - 19));
  const __m512i rest = splat(4 * kMask51);
  Fe r;
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) r.l[i] = _mm512_sub_epi64(add64(f.l[i], i == 0 ? low : rest), g.l[i]);
  carry(r.l);
  return r;
}

// f * c for a constant c below 2^17: each limb's product splits at bit 52
// into a low half and a high half below 2^17, which joins the next limb
// doubled (the top one folds onto the lowest times 19).
YARVO_IFMA_INLINE Fe mul_small(const Fe& f, std::uint64_t c) {
  const __m512i k = splat(c);
  const __m512i zero = _mm512_setzero_si512();
  __m512i lo[5], hi[5];
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) {
    lo[i] = _mm512_madd52lo_epu64(zero, f.l[i], k);
    hi[i] = shl(_mm512_madd52hi_epu64(zero, f.l[i], k), 1);
  }
  Fe r;
  r.l[0] = add64(lo[0], times19(hi[4]));
#pragma GCC unroll 16
  for (int i = 1; i < 5; ++i) r.l[i] = add64(lo[i], hi[i - 1]);
  carry(r.l);
  return r;
}

// Swaps f and g where `swap` is 1, leaves them where it is 0, with the same
// instructions either way.
YARVO_IFMA_INLINE void cswap(Fe& f, Fe& g, std::uint64_t swap) {
  const __m512i mask = splat(0 - swap);
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) {
    const __m512i t = _mm512_and_si512(mask, _mm512_xor_si512(f.l[i], g.l[i]));
    f.l[i] = _mm512_xor_si512(f.l[i], t);
    g.l[i] = _mm512_xor_si512(g.l[i], t);
  }
}

// z^(p - 2) = 1/z (0 for 0), by the usual chain of 254 squarings and 11
// multiplications.
YARVO_IFMA_INLINE Fe invert(const Fe& z) {
  Fe t0 = sq(z);                    // 2
  Fe t1 = mul(z, sq_times(t0, 2));  // 9
  t0 = mul(t0, t1);                 // 11
  t1 = mul(t1, sq(t0));             // 2^5 - 1
  t1 = mul(sq_times(t1, 5), t1);    // 2^10 - 1
  Fe t2 = mul(sq_times(t1, 10), t1);  // 2^20 - 1
  t2 = mul(sq_times(t2, 20), t2);   // 2^40 - 1
  t1 = mul(sq_times(t2, 10), t1);   // 2^50 - 1
  t2 = mul(sq_times(t1, 50), t1);   // 2^100 - 1
  t2 = mul(sq_times(t2, 100), t2);  // 2^200 - 1
  t1 = mul(sq_times(t2, 50), t1);   // 2^250 - 1
  return mul(sq_times(t1, 5), t0);  // 2^255 - 21
}

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t x = 0;
#pragma GCC unroll 16
  for (int i = 7; i >= 0; --i) x = (x << 8) | p[i];
  return x;
}

void store64(std::uint8_t* p, std::uint64_t x) {
#pragma GCC unroll 16
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(x >> (8 * i));
}

// The canonical value of five limbs below 2^52 (a value below 2^256), as 32
// little-endian bytes.
void to_bytes(std::uint64_t t[5], std::uint8_t out[32]) {
  auto carry_through = [&](bool fold) {
  #pragma GCC unroll 16
    for (int i = 0; i < 4; ++i) {
      t[i + 1] += t[i] >> 51;
      t[i] &= kMask51;
    }
    if (fold) t[0] += 19 * (t[4] >> 51);
    t[4] &= kMask51;
  };
  // Twice through: the value is below 2^255, every limb below 2^51.
  carry_through(true);
  carry_through(true);
  // Adding 19 carries into bit 255 exactly when the value is at least p;
  // that carry, folded back, leaves value + 19 - p. Otherwise the value
  // stands 19 too high, which 2^255 - 19 added as limbs and the top carry
  // dropped take away again.
  t[0] += 19;
  carry_through(true);
  t[0] += (std::uint64_t{1} << 51) - 19;
#pragma GCC unroll 16
  for (int i = 1; i < 5; ++i) t[i] += (std::uint64_t{1} << 51) - 1;
  carry_through(false);
  store64(out, t[0] | (t[1] << 51));
  store64(out + 8, (t[1] >> 13) | (t[2] << 38));
  store64(out + 16, (t[2] >> 26) | (t[3] << 25));
  store64(out + 24, (t[3] >> 39) | (t[4] << 12));
}

}  // namespace

YARVO_IFMA void x25519_ifma8(const std::uint8_t clamped[32], const std::uint8_t points[kIfmaLanes][32],
                             std::uint8_t out[kIfmaLanes][32]) {
  // The points, the top bit dropped, as limbs: lane i of limb k.
  alignas(64) std::uint64_t limbs[5][kIfmaLanes];
  for (std::size_t i = 0; i < kIfmaLanes; ++i) {
    const std::uint64_t w0 = load64(points[i]), w1 = load64(points[i] + 8), w2 = load64(points[i] + 16),
                        w3 = load64(points[i] + 24);
    limbs[0][i] = w0 & kMask51;
    limbs[1][i] = ((w0 >> 51) | (w1 << 13)) & kMask51;
    limbs[2][i] = ((w1 >> 38) | (w2 << 26)) & kMask51;
    limbs[3][i] = ((w2 >> 25) | (w3 << 39)) & kMask51;
    limbs[4][i] = (w3 >> 12) & kMask51;
  }
  Fe x1;
  for (int k = 0; k < 5; ++k) x1.l[k] = _mm512_load_si512(limbs[k]);

  const __m512i zero = _mm512_setzero_si512();
  Fe one{{splat(1), zero, zero, zero, zero}};
  Fe x2 = one, z2{{zero, zero, zero, zero, zero}}, x3 = x1, z3 = one;
  std::uint64_t swap = 0;
  for (int pos = 254; pos >= 0; --pos) {
    const std::uint64_t bit = (clamped[pos >> 3] >> (pos & 7)) & 1;
    swap ^= bit;
    cswap(x2, x3, swap);
    cswap(z2, z3, swap);
    swap = bit;

    const Fe a = add(x2, z2), b = sub(x2, z2), c = add(x3, z3), d = sub(x3, z3);
    const Fe aa = sq(a), bb = sq(b), da = mul(d, a), cb = mul(c, b);
    const Fe e = sub(aa, bb);
    x3 = sq(add(da, cb));
    z3 = mul(x1, sq(sub(da, cb)));
    x2 = mul(aa, bb);
    z2 = mul(e, add(aa, mul_small(e, 121665)));
  }
  cswap(x2, x3, swap);
  cswap(z2, z3, swap);

  const Fe x = mul(x2, invert(z2));
  for (int k = 0; k < 5; ++k) _mm512_store_si512(limbs[k], x.l[k]);
  for (std::size_t i = 0; i < kIfmaLanes; ++i) {
    std::uint64_t t[5] = {limbs[0][i], limbs[1][i], limbs[2][i], limbs[3][i], limbs[4][i]};
    to_bytes(t, out[i]);
    sodium_memzero(t, sizeof t);
  }
  sodium_memzero(limbs, sizeof limbs);
}

}  // namespace yarvo_core::vault

#endif
