// Our Argon2id against libargon2, the reference implementation, in every
// form of the compression function this machine can run.

#include "argon2id.hpp"

#include <argon2.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sodium.h>
#include <sys/mman.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <ostream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "argon2id_blocks.hpp"
#include "hex.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace yarvo_core::keywrap {

std::string form_label(Argon2Form form) {
  switch (form) {
    case Argon2Form::Portable: return "Portable";
    case Argon2Form::Sse2: return "Sse2";
    case Argon2Form::Avx2: return "Avx2";
    case Argon2Form::Best: break;
  }
  return "Best";
}

// How GoogleTest shows a form in the name of a test.
void PrintTo(Argon2Form form, std::ostream* out) { *out << form_label(form); }

}  // namespace yarvo_core::keywrap

using namespace yarvo_core::keywrap;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Case {
  KdfParams params;
  Bytes password, salt, secret, associated;
  std::size_t tag = 32;

  std::string describe() const {
    return std::to_string(params.m_cost) + " KiB/" + std::to_string(params.t_cost) + "/" +
           std::to_string(params.p_cost) + " pw " + std::to_string(password.size()) + " salt " +
           std::to_string(salt.size()) + " secret " + std::to_string(secret.size()) + " ad " +
           std::to_string(associated.size()) + " tag " + std::to_string(tag);
  }
};

Bytes reference(const Case& c) {
  Bytes out(c.tag);
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  ctx.pwd = const_cast<std::uint8_t*>(c.password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(c.password.size());
  ctx.salt = const_cast<std::uint8_t*>(c.salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(c.salt.size());
  ctx.secret = const_cast<std::uint8_t*>(c.secret.data());
  ctx.secretlen = static_cast<std::uint32_t>(c.secret.size());
  ctx.ad = const_cast<std::uint8_t*>(c.associated.data());
  ctx.adlen = static_cast<std::uint32_t>(c.associated.size());
  ctx.t_cost = c.params.t_cost;
  ctx.m_cost = c.params.m_cost;
  ctx.lanes = c.params.p_cost;
  ctx.threads = 1;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  EXPECT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK) << c.describe();
  return out;
}

Bytes ours(Argon2Form form, const Case& c) {
  Bytes out(c.tag);
  EXPECT_TRUE(argon2id_in(form, out, c.password, c.salt, c.secret, c.associated, c.params)) << c.describe();
  return out;
}

// Small random costs: every lane count up to 8, memory from the least the
// lanes allow (rounded down to whole slices or not) to 256 KiB, and to 4 MiB
// in one case of fifty, one to five passes, inputs of random lengths from
// empty (the salt from libargon2's least, 8 bytes) and tags shorter and
// longer than one BLAKE2b digest.
std::vector<Case> random_cases(std::size_t count) {
  std::mt19937_64 rng(0x13a2);
  auto uniform = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  auto bytes = [&](std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
  };
  std::vector<Case> cases(count);
  for (std::size_t i = 0; i < count; ++i) {
    Case& c = cases[i];
    c.params.p_cost = uniform(1, 8);
    // Memory spread evenly over its logarithm, so that most cases are cheap.
    const double least = 8.0 * c.params.p_cost, most = i % 50 == 0 ? 4096 : 256;
    c.params.m_cost = static_cast<std::uint32_t>(least * std::pow(most / least,
                                                                  std::uniform_real_distribution<double>(0, 1)(rng)));
    c.params.t_cost = uniform(1, 5);
    c.password = bytes(uniform(0, 3) == 0 ? 0 : uniform(1, 128));
    c.salt = bytes(uniform(8, 48));
    c.secret = bytes(uniform(0, 2) == 0 ? 0 : uniform(1, 64));
    c.associated = bytes(uniform(0, 2) == 0 ? 0 : uniform(1, 64));
    c.tag = uniform(0, 3) == 0 ? 32 : uniform(16, 200);
  }
  return cases;
}

class Argon2idForm : public ::testing::TestWithParam<Argon2Form> {
 protected:
  void SetUp() override {
    if (!available(GetParam())) GTEST_SKIP() << "this processor does not have the form";
  }
};

TEST_P(Argon2idForm, Rfc9106Vector) {
  // Section 5.3: 32 KiB, 3 passes, 4 lanes, with secret and associated data.
  Case c{{32, 3, 4}, Bytes(32, 0x01), Bytes(16, 0x02), Bytes(8, 0x03), Bytes(12, 0x04)};
  EXPECT_EQ(yarvo_testing::to_hex(ours(GetParam(), c)),
            "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST_P(Argon2idForm, SameAsLibargon2OnRandomCosts) {
  for (const Case& c : random_cases(2000)) {
    ASSERT_EQ(yarvo_testing::to_hex(ours(GetParam(), c)), yarvo_testing::to_hex(reference(c))) << c.describe();
  }
}

TEST_P(Argon2idForm, SameAsLibargon2AtTheProgramsCosts) {
  const Case c{{262144, 4, 2}, Bytes{'m', 'a', 's', 't', 'e', 'r'}, Bytes(16, 0xa5), {}, {}};
  EXPECT_EQ(yarvo_testing::to_hex(ours(GetParam(), c)), yarvo_testing::to_hex(reference(c)));
}

// A stack mapped here, for a thread of our own, that can be read once the
// thread is gone.
class Stack {
 public:
  static constexpr std::size_t kBytes = 256 * 1024;
  Stack() {
    void* p = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (p != MAP_FAILED) bytes_ = static_cast<std::uint8_t*>(p);
  }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;
  ~Stack() {
    if (bytes_ != nullptr) ::munmap(bytes_, kBytes);
  }

  // Runs `body` on a thread with this stack and waits for it; false when
  // the thread could not be made or did not run here.
  bool run(const std::function<void()>& body) {
    pthread_attr_t attr;
    if (bytes_ == nullptr || pthread_attr_init(&attr) != 0) return false;
    Thread thread{this, &body};
    pthread_t id;
    const bool ok = pthread_attr_setstack(&attr, bytes_, kBytes) == 0 &&
                    pthread_create(&id, &attr, call, &thread) == 0 && pthread_join(id, nullptr) == 0;
    pthread_attr_destroy(&attr);
    return ok && thread.here;
  }

  // Whether some 1 KiB on the stack, taken as prev ^ ref of a compression
  // without XOR, gives a block whose 32-byte H' is `tag`. Not checked by the
  // address sanitizer: the finished thread's frames are plain memory now.
  [[gnu::no_sanitize_address]] bool rebuilds(std::span<const std::uint8_t, 32> tag) const {
    alignas(64) static const Block zero{};
    Block x, block;
    std::uint8_t message[4 + sizeof block.v] = {32, 0, 0, 0};
    std::uint8_t candidate[32];
    // Every vector form keeps its arrays on 16-byte boundaries at least.
    for (std::size_t at = 0; at + sizeof x.v <= kBytes; at += 16) {
      const auto* words = reinterpret_cast<const volatile std::uint64_t*>(bytes_ + at);
      if (words[0] == 0 && words[1] == 0) continue;  // cleared or never reached
      for (int k = 0; k < 128; ++k) x.v[k] = words[k];
      compress_portable(zero, x, block, false);
      std::memcpy(message + 4, block.v, sizeof block.v);
      crypto_generichash_blake2b(candidate, sizeof candidate, message, sizeof message, nullptr, 0);
      if (sodium_memcmp(candidate, tag.data(), sizeof candidate) == 0) return true;
    }
    return false;
  }

 private:
  struct Thread {
    const Stack* stack;
    const std::function<void()>* body;
    bool here = false;
  };
  static void* call(void* arg) {
    auto* thread = static_cast<Thread*>(arg);
    const auto* frame = static_cast<const std::uint8_t*>(__builtin_frame_address(0));
    thread->here = frame > thread->stack->bytes_ && frame < thread->stack->bytes_ + kBytes;
    (*thread->body)();
    return nullptr;
  }
  std::uint8_t* bytes_ = nullptr;
};

TEST_P(Argon2idForm, LeavesNothingOnTheStackThatRebuildsTheTag) {
  // One lane, one pass: the last compression runs without XOR and its
  // block is the only input of the tag, so G's working state from it (the
  // 1 KiB prev ^ ref) would give the tag again.
#if defined(__SANITIZE_ADDRESS__)
  if (__asan_get_current_fake_stack() != nullptr) GTEST_SKIP() << "the sanitizer keeps the frames off the stack";
#endif
  const Case c{{8, 1, 1}, Bytes{'m', 'a', 's', 't', 'e', 'r'}, Bytes(16, 0xa5), {}, {}};
  std::array<std::uint8_t, 32> tag{};
  Stack stack;
  bool derived = false;
  ASSERT_TRUE(stack.run([&] { derived = argon2id_in(GetParam(), tag, c.password, c.salt, {}, {}, c.params); }));
  ASSERT_TRUE(derived);
  ASSERT_EQ(yarvo_testing::to_hex(tag), yarvo_testing::to_hex(reference(c)));
  EXPECT_FALSE(stack.rebuilds(tag));
}

std::string form_name(const ::testing::TestParamInfo<Argon2Form>& form) { return form_label(form.param); }

INSTANTIATE_TEST_SUITE_P(Forms, Argon2idForm,
                         ::testing::Values(Argon2Form::Portable, Argon2Form::Sse2, Argon2Form::Avx2), form_name);

TEST(Argon2id, RefusesTagsShorterThan16Bytes) {
  Bytes tag(15);
  const Bytes salt(16, 1);
  EXPECT_FALSE(argon2id(tag, {}, salt, {}, {}, {8, 1, 1}));
  tag.resize(16);
  EXPECT_TRUE(argon2id(tag, {}, salt, {}, {}, {8, 1, 1}));
}

// Whether /proc/self/smaps shows a mapping of exactly `bytes` bytes whose
// flags say it is left out of core dumps (dd) and of forked children (dc).
bool mapped_out_of_dumps_and_children(std::size_t bytes) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool sized = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream header(line);
    if (header >> std::hex >> start >> dash >> end && dash == '-') {
      sized = end - start == bytes;
    } else if (sized && line.starts_with("VmFlags:")) {
      std::istringstream flags(line.substr(8));
      bool dump = false, fork = false;
      for (std::string flag; flags >> flag;) {
        dump = dump || flag == "dd";
        fork = fork || flag == "dc";
      }
      if (dump && fork) return true;
    }
  }
  return false;
}

TEST(Argon2id, WorkingMemoryIsKeptOutOfDumpsAndChildren) {
  // A size no other mapping of the test has (9217 blocks to a slice), watched
  // while a derivation fills it; more passes where the watching was too slow.
  constexpr KdfParams kCosts{4 * 9217, 4, 1};
  constexpr std::size_t kBytes = std::size_t{kCosts.m_cost} * 1024;
  const Bytes salt(16, 1);
  bool seen = false;
  for (std::uint32_t passes = kCosts.t_cost; !seen && passes <= 64; passes *= 4) {
    auto derivation = std::async(std::launch::async, [&] {
      std::array<std::uint8_t, 32> tag{};
      return argon2id(tag, {}, salt, {}, {}, {kCosts.m_cost, passes, kCosts.p_cost});
    });
    while (!seen && derivation.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      seen = mapped_out_of_dumps_and_children(kBytes);
    }
    EXPECT_TRUE(derivation.get());
  }
  EXPECT_TRUE(seen);
  EXPECT_FALSE(mapped_out_of_dumps_and_children(kBytes));
}

}  // namespace
