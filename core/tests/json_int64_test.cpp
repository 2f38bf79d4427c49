#include "yarvo_core/json_int64.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace {

using yarvo_core::json_int64;

TEST(JsonInt64, OnlyIntegersInTheSigned64BitRangeCount) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {"0", 0},
      {"-0", 0},
      {"42", 42},
      {"-42", -42},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      // Beyond the range: unsigned past INT64_MAX, or kept as a double by the parser.
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"18446744073709551616", std::nullopt},
      // A fraction or an exponent never counts, whatever its value.
      {"1.0", std::nullopt},
      {"7.0", std::nullopt},
      {"7.5", std::nullopt},
      {"1e3", std::nullopt},
      {"1E0", std::nullopt},
      {"-0.0", std::nullopt},
      // Not numbers.
      {"\"5\"", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"[]", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(json_int64(nlohmann::json::parse(text)), expected) << text;
  }
}

}  // namespace
