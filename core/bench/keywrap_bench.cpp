// Cost of the key derivation at the program's costs, beside libsodium's
// single-lane Argon2id at the same memory and passes, and of one item's
// creation and opening.

#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <map>
#include <string>

#include "yarvo_core/keywrap.hpp"
#include "yarvo_core/vault.hpp"

using namespace yarvo_core;

namespace {

constexpr keywrap::KdfParams kApp{262144, 4, 2};

void BM_WrappingKey(benchmark::State& state) {
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 32> device{}, server{};
  for (auto _ : state) {
    auto key = keywrap::wrapping_key(bytes_of("master secret"), salt, device, server, kApp);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_WrappingKey)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same derivation with libargon2 taking its working memory from malloc,
// on one thread: what the mapped, pre-faulted memory saves.
void BM_Argon2idMalloc(benchmark::State& state) {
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
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) state.SkipWithError("argon2_ctx");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Argon2idMalloc)->Unit(benchmark::kMillisecond)->Iterations(3);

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

// Prints the usual table and, at the end, the derivation's time against
// libsodium's from this same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) seconds_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto ours = seconds_.find("BM_WrappingKey/iterations:3");
    const auto theirs = seconds_.find("BM_SodiumArgon2idOneLane/iterations:3");
    if (ours != seconds_.end() && theirs != seconds_.end() && theirs->second > 0) {
      std::printf("wrapping_key (262144 KiB, 4 passes, 2 lanes) / libsodium Argon2id (1 lane): %.2f\n",
                  ours->second / theirs->second);
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
