#include "yarvo_platform/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

namespace utf8 = yarvo_platform::utf8;
using namespace std::string_view_literals;

struct Case {
  std::string_view bytes;
  std::optional<std::size_t> units;  // none: not UTF-8
  std::string_view repaired;
  std::u32string_view code_points;  // next_code_point, one after the other
};

std::u32string code_points_of(std::string_view bytes) {
  std::u32string out;
  for (std::size_t at = 0; at < bytes.size();) out.push_back(utf8::next_code_point(bytes, at));
  return out;
}

TEST(Utf8, WellFormedAndIllFormedSequences) {
  const Case cases[] = {
      // Well-formed: the first and last scalar value of each length, and mixed text.
      {""sv, 0, ""sv, U""sv},
      {"\0"sv, 1, "\0"sv, U"\0"sv},
      {"\x7f"sv, 1, "\x7f"sv, U"\x7f"sv},
      {"\xc2\x80"sv, 1, "\xc2\x80"sv, U"\x80"sv},
      {"\xdf\xbf"sv, 1, "\xdf\xbf"sv, U"\x7ff"sv},
      {"\xe0\xa0\x80"sv, 1, "\xe0\xa0\x80"sv, U"\x800"sv},
      {"\xef\xbf\xbf"sv, 1, "\xef\xbf\xbf"sv, U"\xffff"sv},
      {"\xf0\x90\x80\x80"sv, 2, "\xf0\x90\x80\x80"sv, U"\x10000"sv},
      {"\xf4\x8f\xbf\xbf"sv, 2, "\xf4\x8f\xbf\xbf"sv, U"\x10ffff"sv},
      {"aж€🔑"sv, 5, "aж€🔑"sv, U"aж€🔑"sv},
      {"Пароль 🔑!"sv, 10, "Пароль 🔑!"sv, U"Пароль 🔑!"sv},
      // Continuation bytes without a lead, and leads that begin no sequence.
      {"\x80"sv, {}, "\uFFFD"sv, U"\uFFFD"sv},
      {"\xbf"sv, {}, "\uFFFD"sv, U"\uFFFD"sv},
      {"\xf5"sv, {}, "\uFFFD"sv, U"\uFFFD"sv},
      {"\xff"sv, {}, "\uFFFD"sv, U"\uFFFD"sv},
      {"\xf8\x88\x80\x80\x80"sv, {}, "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"sv, U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"sv},
      // Overlong forms, surrogates and values above U+10FFFF: every byte is a subpart of its own.
      {"\xc0\x80"sv, {}, "\uFFFD\uFFFD"sv, U"\uFFFD\uFFFD"sv},
      {"\xc1\xbf"sv, {}, "\uFFFD\uFFFD"sv, U"\uFFFD\uFFFD"sv},
      {"\xe0\x80\x80"sv, {}, "\uFFFD\uFFFD\uFFFD"sv, U"\uFFFD\uFFFD\uFFFD"sv},
      {"\xe0\x9f\xbf"sv, {}, "\uFFFD\uFFFD\uFFFD"sv, U"\uFFFD\uFFFD\uFFFD"sv},
      {"\xed\xa0\x80"sv, {}, "\uFFFD\uFFFD\uFFFD"sv, U"\uFFFD\uFFFD\uFFFD"sv},
      {"\xed\xbf\xbf"sv, {}, "\uFFFD\uFFFD\uFFFD"sv, U"\uFFFD\uFFFD\uFFFD"sv},
      {"\xf0\x80\x80\x80"sv, {}, "\uFFFD\uFFFD\uFFFD\uFFFD"sv, U"\uFFFD\uFFFD\uFFFD\uFFFD"sv},
      {"\xf0\x8f\xbf\xbf"sv, {}, "\uFFFD\uFFFD\uFFFD\uFFFD"sv, U"\uFFFD\uFFFD\uFFFD\uFFFD"sv},
      {"\xf4\x90\x80\x80"sv, {}, "\uFFFD\uFFFD\uFFFD\uFFFD"sv, U"\uFFFD\uFFFD\uFFFD\uFFFD"sv},
      // Cut-off sequences: one U+FFFD for the repair, one per byte for the code points.
      {"\xe2\x82"sv, {}, "\uFFFD"sv, U"\uFFFD\uFFFD"sv},
      {"\xf0\x9f\x98"sv, {}, "\uFFFD"sv, U"\uFFFD\uFFFD\uFFFD"sv},
      {"\xf4\x8f\xbf"sv, {}, "\uFFFD"sv, U"\uFFFD\uFFFD\uFFFD"sv},
      {"ab\xd0"sv, {}, "ab\uFFFD"sv, U"ab\uFFFD"sv},
      // Between well-formed text, which is kept; the decoding resumes at the byte that ended the subpart.
      {"a\xe2\x82z"sv, {}, "a\uFFFDz"sv, U"a\uFFFD\uFFFDz"sv},
      {"\xe2\x82\xe2\x82\xac"sv, {}, "\uFFFD€"sv, U"\uFFFD\uFFFD€"sv},
      {"\xd0\xd0\xb6"sv, {}, "\uFFFDж"sv, U"\uFFFDж"sv},
      {"ж\x80ж"sv, {}, "ж\uFFFDж"sv, U"ж\uFFFDж"sv},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(utf8::is_valid(c.bytes), c.units.has_value());
    EXPECT_EQ(utf8::utf16_units(c.bytes), c.units);
    EXPECT_EQ(utf8::repaired(c.bytes), c.repaired);
    EXPECT_EQ(code_points_of(c.bytes), c.code_points);
  }
}

TEST(Utf8, EveryScalarValueRoundTrips) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string bytes;
    utf8::append(bytes, cp);
    const utf8::Decoded decoded = utf8::decode(bytes, 0);
    std::u16string units;
    utf8::append_utf16(units, cp);
    const auto value = static_cast<std::uint32_t>(cp);
    ASSERT_TRUE(decoded.well_formed) << value;
    ASSERT_EQ(decoded.code_point, cp) << value;
    ASSERT_EQ(decoded.length, bytes.size()) << value;
    ASSERT_EQ(utf8::utf16_units(bytes), units.size()) << value;
  }
}

}  // namespace
