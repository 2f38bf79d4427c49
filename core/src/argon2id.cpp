#include "argon2id.hpp"

#include <argon2.h>
#include <sys/mman.h>

#include <limits>

namespace yarvo_core::keywrap {
namespace {

// Argon2's working memory comes straight from the kernel, already faulted in:
// a malloc'ed block of this size pays for its page faults during the first
// pass, which costs about a third of the whole derivation. libargon2 wipes
// the block itself before handing it back.
int map_memory(std::uint8_t** memory, std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                   -1, 0);
  if (p == MAP_FAILED) {
    *memory = nullptr;
    return ARGON2_MEMORY_ALLOCATION_ERROR;
  }
  *memory = static_cast<std::uint8_t*>(p);
  return ARGON2_OK;
}

void unmap_memory(std::uint8_t* memory, std::size_t bytes) {
  if (memory != nullptr) ::munmap(memory, bytes);
}

}  // namespace

bool argon2id(std::span<std::uint8_t> out, std::span<const std::uint8_t> password,
              std::span<const std::uint8_t> salt, std::span<const std::uint8_t> secret,
              std::span<const std::uint8_t> associated, const KdfParams& params) {
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (out.size() > kMax || password.size() > kMax || salt.size() > kMax || secret.size() > kMax ||
      associated.size() > kMax) {
    return false;
  }
  // libargon2 only reads these buffers; its context is not const-correct.
  auto in = [](std::span<const std::uint8_t> s) { return const_cast<std::uint8_t*>(s.data()); };
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  ctx.pwd = in(password);
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = in(salt);
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.secret = in(secret);
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = in(associated);
  ctx.adlen = static_cast<std::uint32_t>(associated.size());
  ctx.t_cost = params.t_cost;
  ctx.m_cost = params.m_cost;
  ctx.lanes = params.p_cost;
  ctx.threads = 1;
  ctx.version = ARGON2_VERSION_13;
  ctx.allocate_cbk = map_memory;
  ctx.free_cbk = unmap_memory;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  return argon2_ctx(&ctx, Argon2_id) == ARGON2_OK;
}

}  // namespace yarvo_core::keywrap
