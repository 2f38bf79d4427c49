// Cost of the key derivation at the program's costs, beside libargon2 at the
// same costs and libsodium's single-lane Argon2id at the same memory and
// passes, and of one item's creation and opening.

#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/prctl.h>

#include <cstdio>
#include <map>
#include <string>

#include "argon2id.hpp"
#include "yarvo_core/keywrap.hpp"
#include "yarvo_core/vault.hpp"

using namespace yarvo_core;

namespace {

constexpr keywrap::KdfParams kApp{262144, 4, 2};

void derive(benchmark::State& state) {
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 32> device{}, server{};
  for (auto _ : state) {
    auto key = keywrap::wrapping_key(bytes_of("master secret"), salt, device, server, kApp);
    benchmark::DoNotOptimize(key);
  }
}

void BM_WrappingKey(benchmark::State& state) { derive(state); }
BENCHMARK(BM_WrappingKey)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same with transparent huge pages turned off for the process: what the
// derivation costs where the system has none to give.
void BM_WrappingKeySmallPages(benchmark::State& state) {
  if (::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
    state.SkipWithError("PR_SET_THP_DISABLE");
    return;
  }
  derive(state);
  ::prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
}
BENCHMARK(BM_WrappingKeySmallPages)->Unit(benchmark::kMillisecond)->Iterations(3);

// Argon2id alone at the program's costs in each form of G.
void BM_Argon2idForm(benchmark::State& state, keywrap::Argon2Form form) {
  if (!keywrap::available(form)) {
    state.SkipWithError("not on this processor");
    return;
  }
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 32> out{};
  for (auto _ : state) {
    if (!keywrap::argon2id_in(form, out, bytes_of("master secret"), salt, {}, {}, kApp)) {
      state.SkipWithError("argon2id");
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK_CAPTURE(BM_Argon2idForm, portable, keywrap::Argon2Form::Portable)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Argon2idForm, sse2, keywrap::Argon2Form::Sse2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Argon2idForm, avx2, keywrap::Argon2Form::Avx2)->Unit(benchmark::kMillisecond)->Iterations(3);

// libargon2 (Debian's build of the reference code) at the same costs, on one
// thread, with its working memory mapped and faulted in up front as ours is.
int map_populated(std::uint8_t** memory, std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  *memory = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
  return p == MAP_FAILED ? ARGON2_MEMORY_ALLOCATION_ERROR : ARGON2_OK;
}
void unmap(std::uint8_t* memory, std::size_t bytes) {
  if (memory != nullptr) ::munmap(memory, bytes);
}

void BM_Libargon2(benchmark::State& state) {
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 32> out{};
  std::string pw = "master secret";
  for (auto _ : state) {
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = out.size();
    ctx.pwd = reinterpret_cast<std::uint8_t*>(pw.data());
    ctx.pwdlen = static_cast<std::uint32_t>(pw.size());
    ctx.salt = salt.data();
    ctx.saltlen = salt.size();
    ctx.t_cost = kApp.t_cost;
    ctx.m_cost = kApp.m_cost;
    ctx.lanes = kApp.p_cost;
    ctx.threads = 1;
    ctx.version = ARGON2_VERSION_13;
    ctx.allocate_cbk = map_populated;
    ctx.free_cbk = unmap;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) state.SkipWithError("argon2_ctx");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Libargon2)->Unit(benchmark::kMillisecond)->Iterations(3);

// libsodium's Argon2id has one lane only: the same memory and passes.
void BM_SodiumArgon2idOneLane(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  std::array<std::uint8_t, crypto_pwhash_SALTBYTES> salt{};
  std::array<std::uint8_t, 32> out{};
  const std::string pw = "master secret";
  for (auto _ : state) {
    if (crypto_pwhash(out.data(), out.size(), pw.data(), pw.size(), salt.data(), 4, 262144ull * 1024,
                      crypto_pwhash_ALG_ARGON2ID13) != 0) {
      state.SkipWithError("crypto_pwhash");
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SodiumArgon2idOneLane)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ItemCreateOneRecipient(benchmark::State& state) {
  const auto alice = vault::Identity::generate();
  const std::vector<vault::PublicKey> to{alice.public_key};
  const std::string payload = R"({"login":"ivanov","password":"Xk3-pQ9-zz","service":"mail"})";
  for (auto _ : state) {
    auto item = vault::Item::create(bytes_of(payload), to);
    benchmark::DoNotOptimize(item);
  }
}
BENCHMARK(BM_ItemCreateOneRecipient)->Unit(benchmark::kMicrosecond);

void BM_ItemOpen(benchmark::State& state) {
  const auto alice = vault::Identity::generate();
  const std::vector<vault::PublicKey> to{alice.public_key};
  const auto item = vault::Item::create(bytes_of(R"({"password":"Xk3-pQ9-zz"})"), to)->first;
  for (auto _ : state) {
    auto payload = item.open(alice);
    benchmark::DoNotOptimize(payload);
  }
}
BENCHMARK(BM_ItemOpen)->Unit(benchmark::kMicrosecond);

// Prints the usual table and, at the end, the derivation's times beside
// libargon2's and libsodium's from this same run, with their ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) ms_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double ours = time("BM_WrappingKey/iterations:3");
    const double small_pages = time("BM_WrappingKeySmallPages/iterations:3");
    const double libargon2 = time("BM_Libargon2/iterations:3");
    const double sodium = time("BM_SodiumArgon2idOneLane/iterations:3");
    if (ours <= 0 || small_pages <= 0 || libargon2 <= 0 || sodium <= 0) return;
    std::printf(
        "\nArgon2id at 262144 KiB, 4 passes: wrapping_key (2 lanes) %.0f ms, with small pages only %.0f ms, "
        "libargon2 (2 lanes) %.0f ms, libsodium (1 lane) %.0f ms\n",
        ours, small_pages, libargon2, sodium);
    std::printf("wrapping_key / libsodium: %.2f (small pages only: %.2f)\n", ours / sodium, small_pages / sodium);
    std::printf("wrapping_key / libargon2: %.2f (small pages only: %.2f)\n", ours / libargon2, small_pages / libargon2);
    std::printf("libargon2 / libsodium: %.2f\n", libargon2 / sodium);
  }

 private:
  // In milliseconds, the unit of these benchmarks; 0 when it did not run.
  double time(const std::string& name) const {
    const auto it = ms_.find(name);
    return it == ms_.end() ? 0 : it->second;
  }
  std::map<std::string, double> ms_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
