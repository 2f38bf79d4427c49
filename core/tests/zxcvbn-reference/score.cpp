// Scores candidates with our estimator for the comparison with the reference.
// Reads lines "password<TAB>word<TAB>word..." with every field in hexadecimal
// UTF-8, and writes "score<TAB>guesses" for each.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "yarvo_core/zxcvbn.hpp"

namespace {

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
  return out;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(from_hex(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    const std::vector<std::string> words(fields.begin() + 1, fields.end());
    const auto result = yarvo_core::zxcvbn::estimate(fields[0], words);
    std::printf("%d\t%.17g\n", result.score, result.guesses);
  }
  return 0;
}
