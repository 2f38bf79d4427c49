#include "argon2id.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "argon2id_blocks.hpp"
#include "yarvo_core/secret.hpp"

namespace yarvo_core::keywrap {
namespace {

static_assert(std::endian::native == std::endian::little, "blocks are kept as little-endian words");

constexpr std::uint32_t kVersion = 0x13;
constexpr std::uint32_t kTypeId = 2;  // Argon2id
constexpr std::uint32_t kSlices = 4;
constexpr std::uint32_t kAddressesPerBlock = 128;

void put32(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::span<std::uint8_t> bytes_of(Block& b) { return {reinterpret_cast<std::uint8_t*>(b.v), sizeof b.v}; }

// H'^T: BLAKE2b stretched to any tag length T (at least 16 here).
bool long_hash(std::span<std::uint8_t> out, std::span<const std::uint8_t> in) {
  std::uint8_t length[4];
  put32(length, out.size());
  crypto_generichash_blake2b_state st;
  bool ok = crypto_generichash_blake2b_init(&st, nullptr, 0, std::min<std::size_t>(out.size(), 64)) == 0 &&
            crypto_generichash_blake2b_update(&st, length, sizeof length) == 0 &&
            crypto_generichash_blake2b_update(&st, in.data(), in.size()) == 0;
  if (out.size() <= 64) {
    ok = ok && crypto_generichash_blake2b_final(&st, out.data(), out.size()) == 0;
  } else {
    // The first 32 bytes of each hash in a chain of 64-byte hashes, then
    // the whole of a last, shorter one.
    std::uint8_t v[64], w[64];
    ok = ok && crypto_generichash_blake2b_final(&st, v, sizeof v) == 0;
    std::size_t done = 0;
    while (out.size() - done > 64) {
      std::memcpy(out.data() + done, v, 32);
      done += 32;
      if (out.size() - done > 64) {
        ok = ok && crypto_generichash_blake2b(w, sizeof w, v, sizeof v, nullptr, 0) == 0;
        std::memcpy(v, w, sizeof v);
      }
    }
    ok = ok && crypto_generichash_blake2b(out.data() + done, out.size() - done, v, sizeof v, nullptr, 0) == 0;
    sodium_memzero(v, sizeof v);
    sodium_memzero(w, sizeof w);
  }
  sodium_memzero(&st, sizeof st);
  return ok;
}

// H0, the 64-byte digest of the costs and every input, each input after its
// length.
bool initial_hash(std::uint8_t* h0, std::size_t tag, std::span<const std::uint8_t> password,
                  std::span<const std::uint8_t> salt, std::span<const std::uint8_t> secret,
                  std::span<const std::uint8_t> associated, const KdfParams& params) {
  crypto_generichash_blake2b_state st;
  std::uint8_t word[4];
  auto add = [&](std::span<const std::uint8_t> bytes) {
    return crypto_generichash_blake2b_update(&st, bytes.data(), bytes.size()) == 0;
  };
  auto add32 = [&](std::uint64_t v) {
    put32(word, v);
    return add(word);
  };
  const bool ok = crypto_generichash_blake2b_init(&st, nullptr, 0, 64) == 0 && add32(params.p_cost) && add32(tag) &&
                  add32(params.m_cost) && add32(params.t_cost) && add32(kVersion) && add32(kTypeId) &&
                  add32(password.size()) && add(password) && add32(salt.size()) && add(salt) && add32(secret.size()) &&
                  add(secret) && add32(associated.size()) && add(associated) &&
                  crypto_generichash_blake2b_final(&st, h0, 64) == 0;
  sodium_memzero(&st, sizeof st);
  return ok;
}

// The working memory, straight from the kernel and faulted in up front: a
// malloc'ed block of this size pays for its page faults during the first
// pass. Marked to be left out of core dumps and of a forked child's memory:
// a few of its blocks are enough to check a password guess cheaply. Backed
// by transparent huge pages where the system allows them: the random reads
// of the filling then miss the TLB far less often, which saves about two
// fifths of the derivation's time. Wiped before it goes back.
class Memory {
 public:
  explicit Memory(std::uint64_t blocks) : bytes_(blocks * sizeof(Block)) {
    void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    blocks_ = static_cast<Block*>(p);
    // Advice that every kernel since 3.4 takes for such a mapping; as with
    // libsodium's guarded allocations, a refusal does not stop the derivation.
    ::madvise(p, bytes_, MADV_DONTDUMP);
    ::madvise(p, bytes_, MADV_DONTFORK);
    // Refused where huge pages are off: the memory then has small pages.
    ::madvise(p, bytes_, MADV_HUGEPAGE);
    if (::madvise(p, bytes_, MADV_POPULATE_WRITE) != 0) {
      // Kernels before 5.14: one write to every page.
      auto* bytes = static_cast<volatile std::uint8_t*>(p);
      const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
      for (std::size_t at = 0; at < bytes_; at += page) bytes[at] = 0;
    }
  }
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;
  ~Memory() {
    if (blocks_ == nullptr) return;
    sodium_memzero(blocks_, bytes_);
    ::munmap(blocks_, bytes_);
  }
  Block* blocks() const { return blocks_; }

 private:
  std::size_t bytes_;
  Block* blocks_ = nullptr;
};

struct Instance {
  Block* memory;
  std::uint32_t lanes;
  std::uint32_t passes;
  std::uint64_t segment;  // blocks in one slice of one lane
  std::uint64_t lane;     // blocks in one lane
  Compress g;
};

// The next 128 pseudo-random words of data-independent addressing:
// G(0, G(0, input)) after the input's counter has moved on.
void next_addresses(const Instance& in, Block& input, Block& addresses) {
  alignas(64) static const Block zero{};
  ++input.v[6];
  in.g(zero, input, addresses, false);
  in.g(zero, addresses, addresses, false);
}

// Where in lane `ref_lane` the block at `index` of this segment takes its
// second input: a position drawn by `rand` from the blocks it may see, more
// likely the more recent.
std::uint64_t reference_index(const Instance& in, std::uint32_t pass, std::uint32_t slice, std::uint64_t index,
                              std::uint32_t rand, bool same_lane) {
  // In its own lane a block sees every finished block but the one before it;
  // in another lane, the finished segments (not the current slice), less
  // the last block when this one opens its segment.
  std::uint64_t area;
  if (pass == 0) {
    area = slice == 0  ? index - 1
           : same_lane ? slice * in.segment + index - 1
                       : slice * in.segment - (index == 0 ? 1 : 0);
  } else {
    area = same_lane ? in.lane - in.segment + index - 1 : in.lane - in.segment - (index == 0 ? 1 : 0);
  }
  const std::uint64_t x = (static_cast<std::uint64_t>(rand) * rand) >> 32;
  const std::uint64_t relative = area - 1 - ((area * x) >> 32);
  const std::uint64_t start = (pass == 0 || slice == kSlices - 1) ? 0 : (slice + 1) * in.segment;
  return (start + relative) % in.lane;
}

// One lane's segment in progress.
struct Segment {
  std::uint32_t lane;
  Block* base;        // the lane's first block
  const Block* ref;   // the second input of the next block
  Block input{};      // data-independent addressing: the counter block
  Block addresses{};  // and the 128 words it gave
};

// The second input of the block at `i` in the segment, from the block
// before it or from the addresses.
const Block* locate(const Instance& in, Segment& s, std::uint32_t pass, std::uint32_t slice, std::uint64_t i,
                    bool independent) {
  const std::uint64_t column = slice * in.segment + i;
  std::uint64_t rand;
  if (independent) {
    if (i % kAddressesPerBlock == 0 || (pass == 0 && slice == 0 && i == 2)) next_addresses(in, s.input, s.addresses);
    rand = s.addresses.v[i % kAddressesPerBlock];
  } else {
    rand = s.base[column == 0 ? in.lane - 1 : column - 1].v[0];
  }
  // The first slice of the first pass has only its own lane to refer to.
  const std::uint32_t ref_lane = (pass == 0 && slice == 0) ? s.lane
                                                           : static_cast<std::uint32_t>((rand >> 32) % in.lanes);
  const std::uint64_t ref = reference_index(in, pass, slice, i, static_cast<std::uint32_t>(rand), ref_lane == s.lane);
  return in.memory + ref_lane * in.lane + ref;
}

void prefetch(const Block* b) {
  for (std::size_t at = 0; at < sizeof(Block); at += 64) __builtin_prefetch(reinterpret_cast<const char*>(b) + at);
}

// The segments of one slice do not see each other, so a few lanes' segments
// are filled side by side, a block of each in turn: the block a lane takes
// next is found and fetched while the other lanes' blocks are computed,
// which hides most of the wait for memory.
constexpr std::uint32_t kSideBySide = 4;

void fill_slice(const Instance& in, std::uint32_t pass, std::uint32_t slice) {
  // Argon2id: data-independent addresses in the first half of the first pass.
  const bool independent = pass == 0 && slice < 2;
  // The first two blocks of each lane come from H'.
  const std::uint64_t first = (pass == 0 && slice == 0) ? 2 : 0;
  for (std::uint32_t group = 0; group < in.lanes; group += kSideBySide) {
    const std::uint32_t count = std::min(kSideBySide, in.lanes - group);
    Segment segments[kSideBySide];
    for (std::uint32_t j = 0; j < count; ++j) {
      Segment& s = segments[j];
      s.lane = group + j;
      s.base = in.memory + s.lane * in.lane;
      if (independent) {
        s.input.v[0] = pass;
        s.input.v[1] = s.lane;
        s.input.v[2] = slice;
        s.input.v[3] = in.lane * in.lanes;
        s.input.v[4] = in.passes;
        s.input.v[5] = kTypeId;
      }
      s.ref = locate(in, s, pass, slice, first, independent);
    }
    for (std::uint64_t i = first; i < in.segment; ++i) {
      const std::uint64_t column = slice * in.segment + i;
      for (std::uint32_t j = 0; j < count; ++j) {
        Segment& s = segments[j];
        in.g(s.base[column == 0 ? in.lane - 1 : column - 1], *s.ref, s.base[column], pass != 0);
        if (i + 1 < in.segment) {
          s.ref = locate(in, s, pass, slice, i + 1, independent);
          prefetch(s.ref);
        }
      }
    }
  }
}

Compress compress_for(Argon2Form form) {
  switch (form) {
    case Argon2Form::Portable: return compress_portable;
#if defined(__x86_64__)
    case Argon2Form::Sse2: return compress_sse2;
    case Argon2Form::Avx2: return __builtin_cpu_supports("avx2") ? compress_avx2 : nullptr;
    case Argon2Form::Best: return __builtin_cpu_supports("avx2") ? compress_avx2 : compress_sse2;
#else
    case Argon2Form::Best: return compress_portable;
    default: return nullptr;
#endif
  }
  return nullptr;
}

// H0, the first blocks, the passes and the tag: every step whose stack
// frames hold secrets (G's 2 KiB of working state and whatever it spills,
// BLAKE2b's state and message words). Never inlined, so that all of those
// frames lie below its caller's, where clear_stack reaches.
[[gnu::noinline]] bool derive(const Instance& run, std::span<std::uint8_t> out, std::span<const std::uint8_t> password,
                              std::span<const std::uint8_t> salt, std::span<const std::uint8_t> secret,
                              std::span<const std::uint8_t> associated, const KdfParams& params) {
  // seed = H0 || column || lane: the first two blocks of each lane.
  SecretArray<72> seed;
  if (!initial_hash(seed.data(), out.size(), password, salt, secret, associated, params)) return false;
  for (std::uint32_t lane = 0; lane < run.lanes; ++lane) {
    for (std::uint32_t column = 0; column < 2; ++column) {
      put32(seed.data() + 64, column);
      put32(seed.data() + 68, lane);
      if (!long_hash(bytes_of(run.memory[lane * run.lane + column]), seed.span())) return false;
    }
  }

  for (std::uint32_t pass = 0; pass < run.passes; ++pass) {
    for (std::uint32_t slice = 0; slice < kSlices; ++slice) fill_slice(run, pass, slice);
  }

  // The tag: H' of the last blocks of the lanes XORed together, gathered in
  // the first lane's last block (it is wiped with the rest).
  Block& last = run.memory[run.lane - 1];
  for (std::uint32_t lane = 1; lane < run.lanes; ++lane) {
    const Block& other = run.memory[lane * run.lane + run.lane - 1];
    for (int k = 0; k < 128; ++k) last.v[k] ^= other.v[k];
  }
  return long_hash(out, bytes_of(last));
}

// How far derive's frames reach below its caller's, with room to spare:
// about 11 KiB optimised (the side-by-side segments, then G), more where
// the sanitizers pad every frame.
constexpr std::size_t kStackDepth = 32 * 1024;

// Zeroes the kStackDepth bytes of stack below the caller's frame. Called
// from the frame that called derive, so it covers every frame derive left;
// never inlined, so that its own frame begins where derive's began, and
// sodium_memzero is opaque to the compiler, which cannot drop the zeroing
// as a store that nothing reads.
[[gnu::noinline]] void clear_stack() {
  std::uint8_t below[kStackDepth];
  sodium_memzero(below, sizeof below);
}

}  // namespace

bool available(Argon2Form form) noexcept { return compress_for(form) != nullptr; }

bool argon2id_in(Argon2Form form, std::span<std::uint8_t> out, std::span<const std::uint8_t> password,
                 std::span<const std::uint8_t> salt, std::span<const std::uint8_t> secret,
                 std::span<const std::uint8_t> associated, const KdfParams& params) {
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  const Compress g = compress_for(form);
  if (g == nullptr || out.size() < crypto_generichash_blake2b_BYTES_MIN || out.size() > kMax ||
      password.size() > kMax || salt.size() > kMax || secret.size() > kMax || associated.size() > kMax) {
    return false;
  }
  // The memory is a whole number of slices in every lane, at least two
  // blocks to a segment.
  const std::uint64_t segment = params.m_cost / (std::uint64_t{kSlices} * params.p_cost);
  Memory memory(segment * kSlices * params.p_cost);
  if (memory.blocks() == nullptr) return false;
  const Instance run{memory.blocks(), params.p_cost, params.t_cost, segment, segment * kSlices, g};
  const bool ok = derive(run, out, password, salt, secret, associated, params);
  clear_stack();
  return ok;
}

bool argon2id(std::span<std::uint8_t> out, std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
              std::span<const std::uint8_t> secret, std::span<const std::uint8_t> associated, const KdfParams& params) {
  return argon2id_in(Argon2Form::Best, out, password, salt, secret, associated, params);
}

}  // namespace yarvo_core::keywrap
