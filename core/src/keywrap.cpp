#include "yarvo_core/keywrap.hpp"

#include <argon2.h>
#include <sodium.h>
#include <sys/mman.h>

#include <limits>

#include "sodium_ready.hpp"
#include "yarvo_core/fatal.hpp"
#include "yarvo_core/hkdf.hpp"
#include "yarvo_platform/random.hpp"

namespace yarvo_core::keywrap {
namespace {

constexpr std::uint8_t kSaltLabel[] = {'q', 'o', 'l', 'm', 't', '-', 'b', 'r', 'i', 'x', '-', 'c', '7'};
constexpr std::uint8_t kInfoLabel[] = {'s', 'k', '_', 'i', 'd', '-', 'w', 'r', 'a', 'p'};
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;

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

bool valid(const KdfParams& p) noexcept {
  return p.p_cost >= 1 && p.p_cost <= 0xFFFFFFu && p.t_cost >= 1 && p.m_cost >= 8 &&
         static_cast<std::uint64_t>(p.m_cost) >= 8ull * p.p_cost;
}

std::expected<SecretArray<32>, CoreError> wrapping_key(std::span<const std::uint8_t> master_secret,
                                                       std::span<const std::uint8_t, 16> salt,
                                                       Secret32 device_secret, Secret32 s_srv,
                                                       const KdfParams& params) {
  if (!valid(params)) return std::unexpected(CoreError::Crypto);
  if (master_secret.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(CoreError::Crypto);
  }
  ensure_sodium();

  // IKM = Argon2id output || device secret || s_srv; the first 32 bytes are
  // written by Argon2id in place, so the output exists in one buffer only.
  SecretArray<96> ikm;
  argon2_context ctx{};
  ctx.out = ikm.data();
  ctx.outlen = 32;
  // libargon2 only reads the password and salt; its context is not const-correct.
  ctx.pwd = const_cast<std::uint8_t*>(master_secret.data());
  ctx.pwdlen = static_cast<std::uint32_t>(master_secret.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = params.t_cost;
  ctx.m_cost = params.m_cost;
  ctx.lanes = params.p_cost;
  ctx.threads = 1;  // every lane on the calling thread
  ctx.version = ARGON2_VERSION_13;
  ctx.allocate_cbk = map_memory;
  ctx.free_cbk = unmap_memory;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) return std::unexpected(CoreError::Crypto);

  std::copy(device_secret.begin(), device_secret.end(), ikm.data() + 32);
  std::copy(s_srv.begin(), s_srv.end(), ikm.data() + 64);
  SecretArray<32> prk = hkdf::extract(kSaltLabel, ikm.span());
  SecretArray<32> okm;
  hkdf::expand(prk.span(), kInfoLabel, okm.span());
  return okm;
}

std::expected<WrappedKey, CoreError> wrap(Secret32 identity_secret,
                                          std::span<const std::uint8_t> master_secret,
                                          Secret32 device_secret, Secret32 s_srv,
                                          const KdfParams& params) {
  WrappedKey wrapped;
  if (!yarvo_platform::random_bytes(wrapped.salt)) return std::unexpected(CoreError::Crypto);
  auto key = wrapping_key(master_secret, wrapped.salt, device_secret, s_srv, params);
  if (!key) return std::unexpected(key.error());

  random_or_stop(wrapped.nonce);
  wrapped.ct.resize(identity_secret.size() + kTag);
  unsigned long long ct_len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(wrapped.ct.data(), &ct_len, identity_secret.data(),
                                             identity_secret.size(), nullptr, 0, nullptr,
                                             wrapped.nonce.data(), key->data());
  return wrapped;
}

std::expected<SecretArray<32>, CoreError> unwrap(const WrappedKey& wrapped,
                                                 std::span<const std::uint8_t> master_secret,
                                                 Secret32 device_secret, Secret32 s_srv,
                                                 const KdfParams& params) {
  auto key = wrapping_key(master_secret, wrapped.salt, device_secret, s_srv, params);
  if (!key) return std::unexpected(key.error());
  if (wrapped.ct.size() < kTag) return std::unexpected(CoreError::Invalid);

  SecretBytes plain(wrapped.ct.size() - kTag);
  unsigned long long plain_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr,
                                                 wrapped.ct.data(), wrapped.ct.size(), nullptr, 0,
                                                 wrapped.nonce.data(), key->data()) != 0) {
    return std::unexpected(CoreError::Invalid);
  }
  if (plain_len != 32) return std::unexpected(CoreError::Invalid);
  return SecretArray<32>(std::span<const std::uint8_t, 32>(plain.data(), 32));
}

}  // namespace yarvo_core::keywrap
