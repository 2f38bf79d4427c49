// The strength estimator on candidates of 8, 64, 256 and 4,096 UTF-16 units
// (the most it examines) of the kinds that cost it most. After our figures,
// the same candidates up to 256 units are timed with the reference zxcvbn
// 4.4.2 under Node.js when it is installed (core/tests/zxcvbn-reference): its
// time grows with the cube of the length, minutes at 4,096.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "yarvo_core/zxcvbn.hpp"

namespace {

struct Kind {
  const char* name;
  std::string (*make)(std::size_t length);
};

// A fixed pseudo-random sequence, so that every run measures the same texts.
std::uint32_t next(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// Appends whole UTF-8 characters of `alphabet` (a list of characters) until
// the text has `length` characters.
std::string from(const std::vector<std::string>& alphabet, std::size_t length, std::uint32_t seed) {
  std::string out;
  for (std::size_t k = 0; k < length; ++k) out += alphabet[next(seed) % alphabet.size()];
  return out;
}

std::vector<std::string> split_chars(std::string_view ascii) {
  std::vector<std::string> out;
  for (const char c : ascii) out.emplace_back(1, c);
  return out;
}

std::string random_text(std::size_t length) {
  return from(split_chars("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()-_=+"), length, 7);
}

std::string passphrase(std::size_t length) {
  static const std::array<const char*, 12> words{"correct", "horse",  "battery", "staple", "winter", "garden",
                                                 "window",  "purple", "monkey",  "river",  "silver", "dragon"};
  std::string out;
  std::uint32_t seed = 11;
  while (out.size() < length) {
    if (!out.empty()) out += ' ';
    out += words[next(seed) % words.size()];
  }
  out.resize(length);
  return out;
}

// Words in l33t with every substitutable character there is.
std::string l33t_heavy(std::size_t length) {
  std::string out;
  while (out.size() < length) out += "p4$$w0rd!|1l7+3(6)8%2<{[@5";
  out.resize(length);
  return out;
}

std::string repeated_letter(std::size_t length) { return std::string(length, 'a'); }

// `piece` again and again, cut at `length`.
std::string repeat_of(std::string_view piece, std::size_t length) {
  std::string out;
  while (out.size() < length) out += piece;
  out.resize(length);
  return out;
}

std::string repeated_word(std::size_t length) { return repeat_of("monkeys", length); }
std::string digit_sequence(std::size_t length) { return repeat_of("0123456789", length); }
std::string keyboard_walk(std::size_t length) { return repeat_of("qazxsw", length); }
std::string dates(std::size_t length) { return repeat_of("25.12.1991 ", length); }
std::string repeated_year(std::size_t length) { return repeat_of("1987", length); }

std::string cyrillic(std::size_t length) {
  return from({"а", "б", "в", "г", "д", "е", "ж", "з", "и", "к", "л", "м", "н", "о", "п",
               "р", "с", "т", "у", "ф", "х", "ц", "ч", "ш", "ы", "э", "ю", "я", "П", "М"},
              length, 23);
}

const std::array<Kind, 10> kinds{{
    {"random", random_text},
    {"passphrase", passphrase},
    {"l33t_heavy", l33t_heavy},
    {"repeated_letter", repeated_letter},
    {"repeated_word", repeated_word},
    {"digit_sequence", digit_sequence},
    {"keyboard_walk", keyboard_walk},
    {"dates", dates},
    {"repeated_year", repeated_year},
    {"cyrillic", cyrillic},
}};
constexpr std::array<std::size_t, 4> lengths{8, 64, 256, 4096};
constexpr std::size_t longest_reference_timed = 256;

void estimate(benchmark::State& state, std::string text) {
  for (auto _ : state) benchmark::DoNotOptimize(yarvo_core::zxcvbn::estimate(text));
}

// The reference's time for the same texts, each in a Node.js process of its
// own that is given up after a time limit.
void time_reference() {
#ifdef YARVO_ZXCVBN_REFERENCE_DIR
  const std::string dir = YARVO_ZXCVBN_REFERENCE_DIR;
  std::string input;
  for (const Kind& kind : kinds) {
    for (const std::size_t length : lengths) {
      if (length > longest_reference_timed) continue;
      std::string hex;
      char byte[3];
      for (const unsigned char c : kind.make(length)) {
        std::snprintf(byte, sizeof byte, "%02x", c);
        hex += byte;
      }
      input += std::string(kind.name) + "/" + std::to_string(length) + "\t" + hex + "\n";
    }
  }
  const std::string command = "cd '" + dir + "' && test -d node_modules/zxcvbn && exec node reference_timing.js";
  std::printf("\nreference zxcvbn 4.4.2 under Node.js, same texts:\n");
  std::fflush(stdout);
  FILE* node = popen(command.c_str(), "w");
  if (node != nullptr) {
    std::fputs(input.c_str(), node);
  }
  if (node == nullptr || pclose(node) != 0) std::printf("(not run: node or the npm package is missing)\n");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(yarvo_core::zxcvbn::estimate("x"));
  const double first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  std::printf("first call: %.2f ms\n", first_ms);

  for (const Kind& kind : kinds) {
    for (const std::size_t length : lengths) {
      benchmark::RegisterBenchmark((std::string("estimate/") + kind.name + "/" + std::to_string(length)).c_str(),
                                   estimate, kind.make(length))
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  time_reference();
  return 0;
}
