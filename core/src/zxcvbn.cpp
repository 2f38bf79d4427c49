#include "yarvo_core/zxcvbn.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "yarvo_core/secret.hpp"
#include "yarvo_platform/utf8.hpp"
#include "zxcvbn_tables.hpp"

namespace yarvo_core::zxcvbn {
namespace {

namespace utf8 = yarvo_platform::utf8;

// Working copies of the password wipe their heap storage when released; a
// text short enough for the string's inline buffer (7 code units) is not.
using Text = std::basic_string<char16_t, std::char_traits<char16_t>, WipingAllocator<char16_t>>;
using TextView = std::u16string_view;

constexpr std::size_t user_dictionary = tables::dictionary_count;  // index of the user's words

constexpr double min_guesses_before_growing_sequence = 10000;
constexpr double min_submatch_guesses_single_char = 10;
constexpr double min_submatch_guesses_multi_char = 50;
constexpr double bruteforce_cardinality = 10;
constexpr double min_year_space = 20;
constexpr int date_min_year = 1000;
constexpr int date_max_year = 2050;
constexpr int max_sequence_delta = 5;

// ---------------------------------------------------------------------------
// Text helpers

Text utf16_of(std::string_view text) {
  Text out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) utf8::append_utf16(out, utf8::next_code_point(text, at));
  return out;
}

bool is_ascii_upper(char16_t c) { return c >= u'A' && c <= u'Z'; }
bool is_ascii_lower(char16_t c) { return c >= u'a' && c <= u'z'; }
bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// JavaScript's "." in a regular expression: anything but a line terminator.
bool is_dot(char16_t c) { return c != u'\n' && c != u'\r' && c != 0x2028 && c != 0x2029; }

// JavaScript's \s.
bool is_js_space(char16_t c) {
  switch (c) {
    // clang-format off
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
      // clang-format on
  }
}

// JavaScript's toLowerCase over a whole text, code point by code point.
Text lower_of(TextView s) {
  const std::span<const tables::LowerCase> table(tables::lower_case, tables::lower_case_count);
  Text out;
  out.reserve(s.size());
  for (std::size_t k = 0; k < s.size();) {
    char32_t cp = s[k];
    std::size_t len = 1;
    if (cp >= 0xD800 && cp < 0xDC00 && k + 1 < s.size() && s[k + 1] >= 0xDC00 && s[k + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[k + 1] - 0xDC00u);
      len = 2;
    }
    if (cp < 128) {
      out.push_back(static_cast<char16_t>(is_ascii_upper(static_cast<char16_t>(cp)) ? cp + 32 : cp));
    } else {
      const auto at = std::lower_bound(table.begin(), table.end(), cp,
                                       [](const tables::LowerCase& entry, char32_t key) { return entry.from < key; });
      if (at != table.end() && at->from == cp) {
        for (std::size_t t = 0; t < at->length; ++t) utf8::append_utf16(out, at->to[t]);
      } else {
        out.append(s.substr(k, len));
      }
    }
    k += len;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Ranked word lists. The lists are one prefix tree of the generated tables,
// walked node by node; a node can end a word of one list, with its rank.

using Node = std::uint32_t;
constexpr Node no_node = tables::none;

Node child_of(Node node, char16_t c) {
  if (node == no_node || c >= 128) return no_node;
  const tables::TrieNode* begin = tables::trie_nodes + tables::trie_nodes[node].first_child;
  const tables::TrieNode* end = tables::trie_nodes + tables::trie_nodes[node + 1].first_child;
  const auto label = static_cast<char>(c);
  const tables::TrieNode* at = std::lower_bound(begin, end, label,
                                                [](const tables::TrieNode& n, char key) { return n.label < key; });
  if (at == end || at->label != label) return no_node;
  return static_cast<Node>(at - tables::trie_nodes);
}

// The node's word, if one ends there.
const tables::TrieNode* word_at(Node node) {
  if (node == no_node || tables::trie_nodes[node].rank == 0) return nullptr;
  return &tables::trie_nodes[node];
}

// The user's words, lower-cased, as one more ranked list: sorted, so that the
// words that begin with a prefix are a range, which narrows unit by unit as
// the walk through the tree goes deeper.
class UserWords {
 public:
  struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;  // empty: no word begins so
  };

  explicit UserWords(std::span<const std::string> inputs) {
    std::vector<Word> words;
    words.reserve(inputs.size());
    std::int32_t rank = 0;
    for (const std::string& input : inputs) words.push_back({lower_of(utf16_of(input)), ++rank});
    std::stable_sort(words.begin(), words.end(), [](const Word& a, const Word& b) { return a.text < b.text; });
    // Of equal words the later one's rank counts.
    for (Word& word : words) {
      if (!words_.empty() && words_.back().text == word.text) {
        words_.back().rank = word.rank;
      } else {
        words_.push_back(std::move(word));
      }
    }
    // shortest_[k][x]: the length of the shortest of the 2^k words from x.
    shortest_.emplace_back();
    for (const Word& word : words_) shortest_[0].push_back(word.text.size());
    for (std::size_t span = 2; span <= words_.size(); span *= 2) {
      const std::vector<std::size_t>& half = shortest_.back();
      std::vector<std::size_t> level(words_.size() - span + 1);
      for (std::size_t x = 0; x < level.size(); ++x) level[x] = std::min(half[x], half[x + span / 2]);
      shortest_.push_back(std::move(level));
    }
  }

  Range all() const { return {0, words_.size()}; }

  // The words of `range`, which share their first `depth` units, whose next
  // unit is c; none when all of them are longer than `room`, the units from
  // the start of the token to the end of the text, so that a long user word
  // is followed from one start only where it can still end.
  Range child(Range range, std::size_t depth, char16_t c, std::size_t room) const {
    const auto unit = [depth](const Word& w) { return w.text.size() > depth ? static_cast<int>(w.text[depth]) : -1; };
    const auto first = words_.begin() + static_cast<std::ptrdiff_t>(range.begin);
    const auto last = words_.begin() + static_cast<std::ptrdiff_t>(range.end);
    const auto from = std::partition_point(first, last, [&](const Word& w) { return unit(w) < c; });
    const auto to = std::partition_point(from, last, [&](const Word& w) { return unit(w) == c; });
    const Range found{static_cast<std::size_t>(from - words_.begin()), static_cast<std::size_t>(to - words_.begin())};
    if (found.begin == found.end || shortest_in(found) > room) return {};
    return found;
  }

  // The rank of the word of `range` that is `length` units long, which
  // `range` is all the words beginning with, or 0.
  std::int32_t rank(Range range, std::size_t length) const {
    if (range.begin == range.end || words_[range.begin].text.size() != length) return 0;
    return words_[range.begin].rank;
  }

 private:
  struct Word {
    Text text;
    std::int32_t rank;
  };
  std::size_t shortest_in(Range range) const {
    const auto level = static_cast<std::size_t>(std::bit_width(range.end - range.begin) - 1);
    const std::vector<std::size_t>& lengths = shortest_[level];
    return std::min(lengths[range.begin], lengths[range.end - (std::size_t{1} << level)]);
  }

  std::vector<Word> words_;
  std::vector<std::vector<std::size_t>> shortest_;
};

// ---------------------------------------------------------------------------
// Keyboard graphs

// The neighbours of `c` in `graph`, or null when it is no key there.
const tables::Key* key_of(const tables::Graph& graph, char16_t c) {
  if (c >= 128 || !graph.of[c].present) return nullptr;
  return &graph.of[c];
}

// ---------------------------------------------------------------------------
// Counting

// n choose k for k = 0 ... last (last <= n), computed as the reference does
// in floating point: r = 1, then for d = 1 ... k, r *= n; r /= d; n -= 1.
// The loop for k passes through the value for every smaller k, so one loop
// calls add() with them all, in linear rather than quadratic time.
template <class Add>
void each_n_choose_k(double n, int last, Add&& add) {
  double r = 1;
  add(r);
  for (int d = 1; d <= last; ++d) {
    r *= n;
    r /= d;
    n -= 1;
    add(r);
  }
}

// Sum of n choose k for k = 1 ... min(a, b), with n = a + b, added in that order.
double variations(int a, int b) {
  double sum = 0;
  bool first = true;
  each_n_choose_k(a + b, std::min(a, b), [&](double c) {
    if (!first) sum += c;
    first = false;
  });
  return sum;
}

double uppercase_variations(TextView token) {
  int upper = 0, lower = 0;
  for (const char16_t c : token) {
    upper += is_ascii_upper(c);
    lower += is_ascii_lower(c);
  }
  if (upper == 0) return 1;
  const std::size_t n = token.size();
  auto upper_in = [&](std::size_t from, std::size_t to) {
    return std::any_of(token.begin() + static_cast<std::ptrdiff_t>(from),
                       token.begin() + static_cast<std::ptrdiff_t>(to), is_ascii_upper);
  };
  if (n >= 2 && is_ascii_upper(token[0]) && !upper_in(1, n)) return 2;          // Capitalised
  if (n >= 2 && is_ascii_upper(token[n - 1]) && !upper_in(0, n - 1)) return 2;  // lasT
  if (lower == 0) return 2;                                                     // ALL CAPS
  return variations(upper, lower);
}

// ---------------------------------------------------------------------------
// Matches. Every match knows its span [i, j] (inclusive, in code units) and
// its guess estimate, which already includes the floor for a match that does
// not cover the whole password.

struct Match {
  int i;
  int j;
  double guesses;
};

struct Context {
  const UserWords& user_words;
  int reference_year;
};

double with_floor(double guesses, int length, int password_length) {
  double floor = 1;
  if (length < password_length) {
    floor = length == 1 ? min_submatch_guesses_single_char : min_submatch_guesses_multi_char;
  }
  return std::max(guesses, floor);
}

double most_guessable(const Context& ctx, TextView password);

// Calls visit(j, dictionary, rank) for every word of the dictionaries that
// spells text[i..j] (already lower-cased), in order of j, then dictionary.
template <class Visit>
void walk_words(const Context& ctx, TextView text, std::size_t i, std::size_t end, Visit&& visit) {
  Node s = 0;
  UserWords::Range u = ctx.user_words.all();
  for (std::size_t j = i; j < end; ++j) {
    s = child_of(s, text[j]);
    u = ctx.user_words.child(u, j - i, text[j], end - i);
    if (s == no_node && u.begin == u.end) return;
    if (const tables::TrieNode* word = word_at(s)) visit(j, std::size_t{word->dictionary}, std::int32_t{word->rank});
    if (const std::int32_t rank = ctx.user_words.rank(u, j - i + 1); rank != 0) visit(j, user_dictionary, rank);
  }
}

void dictionary_matches(const Context& ctx, TextView pw, std::vector<Match>& out) {
  const int n = static_cast<int>(pw.size());
  const Text low = lower_of(pw);
  const std::size_t end = std::min(low.size(), pw.size());
  for (std::size_t i = 0; i < end; ++i) {
    walk_words(ctx, low, i, end, [&](std::size_t j, std::size_t, std::int32_t rank) {
      const TextView token = pw.substr(i, j - i + 1);
      const double guesses = static_cast<double>(rank) * uppercase_variations(token) * 1 * 1;
      out.push_back({static_cast<int>(i), static_cast<int>(j), with_floor(guesses, static_cast<int>(token.size()), n)});
    });
  }
}

void reverse_dictionary_matches(const Context& ctx, TextView pw, std::vector<Match>& out) {
  const int n = static_cast<int>(pw.size());
  Text reversed(pw.rbegin(), pw.rend());
  const Text low = lower_of(reversed);
  const std::size_t end = std::min(low.size(), pw.size());
  std::vector<Match> found;
  for (std::size_t ri = 0; ri < end; ++ri) {
    walk_words(ctx, low, ri, end, [&](std::size_t rj, std::size_t, std::int32_t rank) {
      const int i = n - 1 - static_cast<int>(rj);
      const int j = n - 1 - static_cast<int>(ri);
      const TextView token = pw.substr(static_cast<std::size_t>(i), static_cast<std::size_t>(j - i + 1));
      const double guesses = static_cast<double>(rank) * uppercase_variations(token) * 1 * 2;
      found.push_back({i, j, with_floor(guesses, j - i + 1, n)});
    });
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Match& a, const Match& b) { return a.i != b.i ? a.i < b.i : a.j < b.j; });
  out.insert(out.end(), found.begin(), found.end());
}

// ---------------------------------------------------------------------------
// L33t substitutions. A substitution assigns some of the l33t characters in
// the password a letter each; the set of substitutions tried is the
// reference's enumeration (one l33t character per letter, with alternatives
// where two letters share a character). Instead of matching the whole
// password once per substitution, one walk through the prefix tree branches
// at every l33t character and keeps the set of substitutions that agree with
// the choices made so far, as a bit set.

// clang-format off
constexpr std::array<std::pair<char16_t, std::u16string_view>, 12> l33t_table{{
    {u'a', u"4@"}, {u'b', u"8"}, {u'c', u"({[<"}, {u'e', u"3"}, {u'g', u"69"}, {u'i', u"1!|"},
    {u'l', u"1|7"}, {u'o', u"0"}, {u's', u"$5"}, {u't', u"+7"}, {u'x', u"%"}, {u'z', u"2"},
}};
// clang-format on
constexpr std::u16string_view l33t_chars = u"4@8({[<3692!|71+0$5%";  // with 1 and 7 once

int l33t_index(char16_t c) {
  const std::size_t at = l33t_chars.find(c);
  return at == std::u16string_view::npos ? -1 : static_cast<int>(at);
}

constexpr std::size_t l33t_char_count = 20;
using Substitution = std::array<char16_t, l33t_char_count>;  // 0: left as it is

std::vector<Substitution> enumerate_substitutions(TextView pw) {
  std::array<bool, l33t_char_count> present{};
  for (const char16_t c : pw) {
    if (const int k = l33t_index(c); k >= 0) present[static_cast<std::size_t>(k)] = true;
  }
  std::vector<Substitution> subs(1, Substitution{});
  bool any = false;
  for (const auto& [letter, chars] : l33t_table) {
    std::vector<Substitution> next;
    bool relevant = false;
    for (const char16_t c : chars) {
      const auto k = static_cast<std::size_t>(l33t_index(c));
      if (!present[k]) continue;
      relevant = true;
      for (const Substitution& sub : subs) {
        if (sub[k] == 0) {
          next.push_back(sub);
          next.back()[k] = letter;
        } else {
          next.push_back(sub);
          next.push_back(sub);
          next.back()[k] = letter;
        }
      }
    }
    if (!relevant) continue;
    any = true;
    // Keep the first of equal substitutions.
    std::vector<Substitution> unique;
    std::vector<std::size_t> order(next.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return next[a] < next[b]; });
    std::vector<bool> keep(next.size(), false);
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (k == 0 || next[order[k]] != next[order[k - 1]]) keep[order[k]] = true;
    }
    for (std::size_t k = 0; k < next.size(); ++k) {
      if (keep[k]) unique.push_back(next[k]);
    }
    subs = std::move(unique);
  }
  if (!any) subs.clear();
  return subs;
}

class BitSet {
 public:
  explicit BitSet(std::size_t bits = 0) : words_((bits + 63) / 64, 0) {}
  void set(std::size_t k) { words_[k / 64] |= std::uint64_t{1} << (k % 64); }
  bool and_into(const BitSet& other, BitSet& out) const {  // out = this & other; true when not empty
    bool any = false;
    for (std::size_t w = 0; w < words_.size(); ++w) {
      out.words_[w] = words_[w] & other.words_[w];
      any = any || out.words_[w] != 0;
    }
    return any;
  }
  std::size_t lowest() const {
    for (std::size_t w = 0; w < words_.size(); ++w) {
      if (words_[w] != 0) return w * 64 + static_cast<std::size_t>(std::countr_zero(words_[w]));
    }
    return words_.size() * 64;
  }
  void fill_all(std::size_t bits) {
    for (std::size_t k = 0; k < bits; ++k) set(k);
  }

 private:
  std::vector<std::uint64_t> words_;
};

struct L33tMatch {
  Match match;
  std::size_t first_substitution;
  std::size_t dictionary;
};

class L33tMatcher {
 public:
  L33tMatcher(const Context& ctx, TextView pw) : ctx_(ctx), pw_(pw), low_(lower_of(pw)) {}

  void run(std::vector<Match>& out) {
    subs_ = enumerate_substitutions(pw_);
    if (subs_.empty()) return;
    const std::size_t count = subs_.size();
    // masks_[c][option]: the substitutions that leave l33t character c as it
    // is (option 0) or turn it into the option's letter.
    for (std::size_t c = 0; c < l33t_char_count; ++c) {
      options_[c].clear();
      options_[c].push_back(0);
      for (const auto& [letter, chars] : l33t_table) {
        if (chars.find(l33t_chars[c]) != std::u16string_view::npos) options_[c].push_back(letter);
      }
      masks_[c].assign(options_[c].size(), BitSet(count));
      for (std::size_t s = 0; s < count; ++s) {
        for (std::size_t o = 0; o < options_[c].size(); ++o) {
          if (subs_[s][c] == options_[c][o]) masks_[c][o].set(s);
        }
      }
    }
    end_ = std::min(low_.size(), pw_.size());
    bits_.assign(end_ + 1, BitSet(count));
    bits_[0].fill_all(count);
    for (std::size_t i = 0; i < end_; ++i) {
      start_ = i;
      chosen_.fill(0);
      descend(i, 0, 0, ctx_.user_words.all(), 0);
    }
    std::stable_sort(found_.begin(), found_.end(), [](const L33tMatch& a, const L33tMatch& b) {
      if (a.match.i != b.match.i) return a.match.i < b.match.i;
      if (a.match.j != b.match.j) return a.match.j < b.match.j;
      if (a.first_substitution != b.first_substitution) return a.first_substitution < b.first_substitution;
      return a.dictionary < b.dictionary;
    });
    for (const L33tMatch& m : found_) out.push_back(m.match);
  }

 private:
  // Consumes position `pos` of the token that starts at start_; `depth` is
  // the token length so far, bits_[depth] the agreeing substitutions.
  void descend(std::size_t pos, std::size_t depth, Node s, UserWords::Range u, int substituted) {
    if (pos >= end_) return;
    const char16_t c = low_[pos];
    const int k = l33t_index(c);
    if (k < 0) {
      step(pos, depth, s, u, c, substituted, bits_[depth]);
      return;
    }
    const auto kc = static_cast<std::size_t>(k);
    for (std::size_t o = 0; o < options_[kc].size(); ++o) {
      const char16_t letter = options_[kc][o];
      if (chosen_[kc] != 0 && chosen_[kc] != letter + 1) continue;
      if (!bits_[depth].and_into(masks_[kc][o], bits_[depth + 1])) continue;
      const bool first_here = chosen_[kc] == 0;
      if (first_here) chosen_[kc] = static_cast<char16_t>(letter + 1);
      step_with(pos, depth, s, u, letter == 0 ? c : letter, substituted + (letter != 0));
      if (first_here) chosen_[kc] = 0;
    }
  }

  void step(std::size_t pos, std::size_t depth, Node s, UserWords::Range u, char16_t c, int substituted,
            const BitSet& bits) {
    bits_[depth + 1] = bits;
    step_with(pos, depth, s, u, c, substituted);
  }

  void step_with(std::size_t pos, std::size_t depth, Node s, UserWords::Range u, char16_t c, int substituted) {
    const Node ns = child_of(s, c);
    const UserWords::Range nu = ctx_.user_words.child(u, depth, c, end_ - start_);
    if (ns == no_node && nu.begin == nu.end) return;
    if (substituted > 0 && depth >= 1) {
      const BitSet& agreeing = bits_[depth + 1];
      if (const tables::TrieNode* word = word_at(ns)) emit(pos, word->dictionary, word->rank, agreeing);
      if (const std::int32_t rank = ctx_.user_words.rank(nu, depth + 1); rank != 0) {
        emit(pos, user_dictionary, rank, agreeing);
      }
    }
    descend(pos + 1, depth + 1, ns, nu, substituted);
  }

  void emit(std::size_t j, std::size_t dictionary, std::int32_t rank, const BitSet& agreeing) {
    const TextView token = pw_.substr(start_, j - start_ + 1);
    const Text token_lower = lower_of(token);
    double l33t = 1;
    for (std::size_t c = 0; c < l33t_char_count; ++c) {
      if (chosen_[c] == 0 || chosen_[c] == 1) continue;  // not in the token, or left as it is
      const char16_t subbed = l33t_chars[c];
      const auto unsubbed = static_cast<char16_t>(chosen_[c] - 1);
      const auto s = static_cast<int>(std::count(token_lower.begin(), token_lower.end(), subbed));
      const auto u = static_cast<int>(std::count(token_lower.begin(), token_lower.end(), unsubbed));
      l33t *= (s == 0 || u == 0) ? 2 : variations(u, s);
    }
    const double guesses = static_cast<double>(rank) * uppercase_variations(token) * l33t * 1;
    const int n = static_cast<int>(pw_.size());
    found_.push_back({{static_cast<int>(start_), static_cast<int>(j),
                       with_floor(guesses, static_cast<int>(token.size()), n)},
                      agreeing.lowest(),
                      dictionary});
  }

  const Context& ctx_;
  TextView pw_;
  Text low_;
  std::vector<Substitution> subs_;
  std::array<std::vector<char16_t>, l33t_char_count> options_;
  std::array<std::vector<BitSet>, l33t_char_count> masks_;
  std::vector<BitSet> bits_;
  std::array<char16_t, l33t_char_count> chosen_{};  // 0: not seen in the token; 1: left; letter + 1
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::vector<L33tMatch> found_;
};

// ---------------------------------------------------------------------------
// Keyboard walks

bool is_shifted(char16_t c) {
  static constexpr std::u16string_view shifted = u"~!@#$%^&*()_+QWERTYUIOP{}|ASDFGHJKL:\"ZXCVBNM<>?";
  return shifted.find(c) != std::u16string_view::npos;
}

void spatial_matches(TextView pw, std::vector<Match>& out) {
  const int n = static_cast<int>(pw.size());
  const tables::Graph& qwerty = tables::graphs[0];
  const tables::Graph& keypad = tables::graphs[tables::keyboard_count];
  for (std::size_t g = 0; g < tables::graph_count; ++g) {
    const tables::Graph& graph = tables::graphs[g];
    const bool keyboard = g < tables::keyboard_count;
    int i = 0;
    while (i < n - 1) {
      int j = i + 1;
      int last_direction = -1;
      int turns = 0;
      int shifted_count = keyboard && is_shifted(pw[static_cast<std::size_t>(i)]) ? 1 : 0;
      for (;;) {
        bool found = false;
        if (j < n) {
          const tables::Key* adjacent = key_of(graph, pw[static_cast<std::size_t>(j - 1)]);
          const char16_t cur = pw[static_cast<std::size_t>(j)];
          if (adjacent != nullptr && cur < 128) {
            for (std::size_t direction = 0; direction < adjacent->directions; ++direction) {
              const tables::Neighbour& keys = adjacent->neighbours[direction];
              const std::size_t at = std::string_view(keys.keys, keys.length).find(static_cast<char>(cur));
              if (at == std::string_view::npos) continue;
              found = true;
              if (at == 1) ++shifted_count;
              if (last_direction != static_cast<int>(direction)) {
                ++turns;
                last_direction = static_cast<int>(direction);
              }
              break;
            }
          }
        }
        if (found) {
          ++j;
          continue;
        }
        if (j - i > 2) {
          const double starts = keyboard ? qwerty.keys : keypad.keys;
          const double degree = keyboard ? qwerty.average_degree : keypad.average_degree;
          const int length = j - i;
          // The sum over walks of 2 ... length keys with 1 ... turns turns, in
          // the reference's order, so that the rounding is the same.
          std::vector<double> degree_power(static_cast<std::size_t>(std::min(turns, length - 1)) + 1);
          for (std::size_t t = 1; t < degree_power.size(); ++t)
            degree_power[t] = std::pow(degree, static_cast<double>(t));
          double guesses = 0;
          for (int k = 2; k <= length; ++k) {
            const int possible_turns = std::min(turns, k - 1);
            int t = 0;
            each_n_choose_k(k - 1, possible_turns - 1, [&](double c) {
              ++t;
              guesses += c * starts * degree_power[static_cast<std::size_t>(t)];
            });
          }
          if (shifted_count != 0) {
            const int unshifted = length - shifted_count;
            guesses *= (unshifted == 0) ? 2 : variations(shifted_count, unshifted);
          }
          out.push_back({i, j - 1, with_floor(guesses, length, n)});
        }
        i = j;
        break;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Repeats, found as JavaScript finds /(.+)\1+/ (greedy) and /(.+?)\1+/ (lazy).

bool same(TextView pw, std::size_t a, std::size_t b, std::size_t length) {
  return pw.compare(a, length, pw.substr(b, length)) == 0;
}

// How many times the unit pw[p, p + unit) stands at p, one after another.
std::size_t copies(TextView pw, std::size_t p, std::size_t unit) {
  std::size_t count = 1;
  while (p + (count + 1) * unit <= pw.size() && same(pw, p, p + count * unit, unit)) ++count;
  return count;
}

void repeat_matches(const Context& ctx, TextView pw, std::vector<Match>& out) {
  const std::size_t n = pw.size();
  std::size_t from = 0;
  while (from < n) {
    // The leftmost start p with some unit that is followed by a copy of itself.
    std::size_t p = from;
    std::size_t greedy = 0;
    std::size_t lazy = 0;
    for (; p < n; ++p) {
      std::size_t run = 0;
      while (p + run < n && is_dot(pw[p + run])) ++run;
      const std::size_t longest = std::min(run, (n - p) / 2);
      for (std::size_t unit = longest; unit >= 1; --unit) {
        if (same(pw, p, p + unit, unit)) {
          greedy = unit;
          break;
        }
      }
      if (greedy == 0) continue;
      for (std::size_t unit = 1; unit <= greedy; ++unit) {
        if (same(pw, p, p + unit, unit)) {
          lazy = unit;
          break;
        }
      }
      break;
    }
    if (greedy == 0) return;
    const std::size_t greedy_length = greedy * copies(pw, p, greedy);
    const std::size_t lazy_length = lazy * copies(pw, p, lazy);
    std::size_t length = 0;
    std::size_t base = 0;
    if (greedy_length > lazy_length) {
      length = greedy_length;
      // The shortest unit that the greedy match is made of entirely.
      for (base = 1; base < length; ++base) {
        if (length % base == 0 && copies(pw, p, base) * base >= length) break;
      }
    } else {
      length = lazy_length;
      base = lazy;
    }
    const TextView base_token = pw.substr(p, base);
    const double base_guesses = most_guessable(ctx, base_token);
    const double repeat_count = static_cast<double>(length) / static_cast<double>(base);
    const int i = static_cast<int>(p);
    const int j = static_cast<int>(p + length - 1);
    out.push_back({i, j, with_floor(base_guesses * repeat_count, j - i + 1, static_cast<int>(n))});
    from = p + length;
  }
}

// ---------------------------------------------------------------------------
// Sequences: runs with one fixed step of 1 to 5 between code units.

void sequence_matches(TextView pw, std::vector<Match>& out) {
  const int n = static_cast<int>(pw.size());
  if (n <= 1) return;
  auto add = [&](int i, int j, int delta) {
    if (!(j - i > 1 || std::abs(delta) == 1)) return;
    if (!(std::abs(delta) > 0 && std::abs(delta) <= max_sequence_delta)) return;
    const char16_t first = pw[static_cast<std::size_t>(i)];
    double base = 26;
    if (std::u16string_view(u"aAzZ019").find(first) != std::u16string_view::npos) {
      base = 4;
    } else if (is_digit(first)) {
      base = 10;
    }
    if (delta < 0) base *= 2;
    const int length = j - i + 1;
    out.push_back({i, j, with_floor(base * length, length, n)});
  };
  int i = 0;
  int last_delta = pw[1] - pw[0];
  for (int k = 1; k < n; ++k) {
    const int delta = pw[static_cast<std::size_t>(k)] - pw[static_cast<std::size_t>(k - 1)];
    if (delta == last_delta) continue;
    const int j = k - 1;
    add(i, j, last_delta);
    i = j;
    last_delta = delta;
  }
  add(i, n - 1, last_delta);
}

// ---------------------------------------------------------------------------
// Recent years: 19xx, 200x and 201x, left to right without overlap.

void year_matches(const Context& ctx, TextView pw, std::vector<Match>& out) {
  const int n = static_cast<int>(pw.size());
  for (int p = 0; p + 4 <= n;) {
    const auto at = [&](int k) { return pw[static_cast<std::size_t>(p + k)]; };
    const bool year = is_digit(at(2)) && is_digit(at(3)) &&
                      ((at(0) == u'1' && at(1) == u'9') ||
                       (at(0) == u'2' && at(1) == u'0' && (at(2) == u'0' || at(2) == u'1')));
    if (!year) {
      ++p;
      continue;
    }
    const int value = (at(0) - u'0') * 1000 + (at(1) - u'0') * 100 + (at(2) - u'0') * 10 + (at(3) - u'0');
    const double space = std::max(static_cast<double>(std::abs(value - ctx.reference_year)), min_year_space);
    out.push_back({p, p + 3, with_floor(space, 4, n)});
    p += 4;
  }
}

// ---------------------------------------------------------------------------
// Dates: 4 to 8 digits, or day, month and year with one separator twice.

struct Dmy {
  int year;
};

bool day_month(int a, int b) {
  return (a >= 1 && a <= 31 && b >= 1 && b <= 12) || (b >= 1 && b <= 31 && a >= 1 && a <= 12);
}

int four_digit_year(int year) {
  if (year > 99) return year;
  if (year > 50) return year + 1900;
  return year + 2000;
}

// The year of three integers read as a date, if they can be one.
std::optional<Dmy> date_of(int a, int b, int c) {
  if (b > 31 || b <= 0) return std::nullopt;
  int over_12 = 0, over_31 = 0, under_1 = 0;
  for (const int v : {a, b, c}) {
    if ((v > 99 && v < date_min_year) || v > date_max_year) return std::nullopt;
    over_31 += v > 31;
    over_12 += v > 12;
    under_1 += v <= 0;
  }
  if (over_31 >= 2 || over_12 == 3 || under_1 >= 2) return std::nullopt;
  const std::array<std::array<int, 3>, 2> splits{{{c, a, b}, {a, b, c}}};  // year last, year first
  for (const auto& [year, d, m] : splits) {
    if (year >= date_min_year && year <= date_max_year) {
      if (day_month(d, m)) return Dmy{year};
      return std::nullopt;
    }
  }
  for (const auto& [year, d, m] : splits) {
    if (day_month(d, m)) return Dmy{four_digit_year(year)};
  }
  return std::nullopt;
}

int number_of(TextView digits) {
  int value = 0;
  for (const char16_t c : digits) value = value * 10 + (c - u'0');
  return value;
}

bool is_date_separator(char16_t c) {
  return is_js_space(c) || c == u'/' || c == u'\\' || c == u'_' || c == u'.' || c == u'-';
}

void date_matches(const Context& ctx, TextView pw, std::vector<Match>& out) {
  const int n = static_cast<int>(pw.size());
  struct Found {
    int i, j, year;
    bool separator;
  };
  std::vector<Found> found;
  const auto distance = [&](int year) { return std::abs(year - ctx.reference_year); };
  // clang-format off
  static constexpr std::array<std::array<std::pair<int, int>, 4>, 9> splits{{
      {}, {}, {}, {},
      {{{1, 2}, {2, 3}}},
      {{{1, 3}, {2, 3}}},
      {{{1, 2}, {2, 4}, {4, 5}}},
      {{{1, 3}, {2, 3}, {4, 5}, {4, 6}}},
      {{{2, 4}, {4, 6}}},
  }};
  // clang-format on
  for (int i = 0; i + 4 <= n; ++i) {
    for (int j = i + 3; j <= i + 7 && j < n; ++j) {
      const TextView token = pw.substr(static_cast<std::size_t>(i), static_cast<std::size_t>(j - i + 1));
      if (!std::all_of(token.begin(), token.end(), is_digit)) continue;
      std::optional<Dmy> best;
      for (const auto& [k, l] : splits[token.size()]) {
        if (k == 0) break;
        const auto ks = static_cast<std::size_t>(k), ls = static_cast<std::size_t>(l);
        const auto dmy = date_of(number_of(token.substr(0, ks)), number_of(token.substr(ks, ls - ks)),
                                 number_of(token.substr(ls)));
        if (dmy && (!best || distance(dmy->year) < distance(best->year))) best = dmy;
      }
      if (best) found.push_back({i, j, best->year, false});
    }
  }
  for (int i = 0; i + 6 <= n; ++i) {
    for (int j = i + 5; j <= i + 9 && j < n; ++j) {
      const TextView token = pw.substr(static_cast<std::size_t>(i), static_cast<std::size_t>(j - i + 1));
      std::size_t a = 0;
      while (a < token.size() && is_digit(token[a])) ++a;
      if (a < 1 || a > 4 || a >= token.size() || !is_date_separator(token[a])) continue;
      const char16_t separator = token[a];
      std::size_t b = a + 1;
      while (b < token.size() && is_digit(token[b])) ++b;
      if (b - a - 1 < 1 || b - a - 1 > 2 || b >= token.size() || token[b] != separator) continue;
      const TextView last = token.substr(b + 1);
      if (last.empty() || last.size() > 4 || !std::all_of(last.begin(), last.end(), is_digit)) continue;
      const auto dmy = date_of(number_of(token.substr(0, a)), number_of(token.substr(a + 1, b - a - 1)),
                               number_of(last));
      if (dmy) found.push_back({i, j, dmy->year, true});
    }
  }
  // A date inside another one is left out. Every span occurs once and is at
  // most 10 units long, so only the furthest end of the dates starting at
  // each of the 10 positions up to this one matters.
  constexpr int longest_date = 10;
  std::vector<int> furthest_end(static_cast<std::size_t>(n), -1);
  for (const Found& f : found) {
    int& end = furthest_end[static_cast<std::size_t>(f.i)];
    end = std::max(end, f.j);
  }
  std::vector<Match> kept;
  for (std::size_t k = 0; k < found.size(); ++k) {
    const Found& f = found[k];
    bool inside = furthest_end[static_cast<std::size_t>(f.i)] > f.j;
    for (int start = std::max(0, f.i - longest_date); start < f.i && !inside; ++start) {
      inside = furthest_end[static_cast<std::size_t>(start)] >= f.j;
    }
    if (inside) continue;
    const double space = std::max(static_cast<double>(distance(found[k].year)), min_year_space);
    double guesses = space * 365;
    if (found[k].separator) guesses *= 4;
    kept.push_back({found[k].i, found[k].j, with_floor(guesses, found[k].j - found[k].i + 1, n)});
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Match& a, const Match& b) { return a.i != b.i ? a.i < b.i : a.j < b.j; });
  out.insert(out.end(), kept.begin(), kept.end());
}

// ---------------------------------------------------------------------------
// All matches, ordered by start and end; equal spans keep the matchers' order.

std::vector<Match> all_matches(const Context& ctx, TextView pw) {
  std::vector<Match> matches;
  dictionary_matches(ctx, pw, matches);
  reverse_dictionary_matches(ctx, pw, matches);
  L33tMatcher(ctx, pw).run(matches);
  spatial_matches(pw, matches);
  repeat_matches(ctx, pw, matches);
  sequence_matches(pw, matches);
  year_matches(ctx, pw, matches);
  date_matches(ctx, pw, matches);
  std::stable_sort(matches.begin(), matches.end(),
                   [](const Match& a, const Match& b) { return a.i != b.i ? a.i < b.i : a.j < b.j; });
  return matches;
}

// ---------------------------------------------------------------------------
// The cheapest cover of the password by a sequence of l matches, where a
// sequence costs l! times the product of its guesses plus 10000^(l-1), and
// brute force fills the gaps (never two brute-force stretches in a row).

double most_guessable(const Context& ctx, TextView pw) {
  const int n = static_cast<int>(pw.size());
  if (n == 0) return 1;
  const std::vector<Match> matches = all_matches(ctx, pw);

  std::vector<std::vector<std::size_t>> ending_at(static_cast<std::size_t>(n));
  for (std::size_t k = 0; k < matches.size(); ++k) ending_at[static_cast<std::size_t>(matches[k].j)].push_back(k);

  const auto max_l = static_cast<std::size_t>(n) + 1;
  std::vector<double> factorial(max_l + 1, 1);
  std::vector<double> growth(max_l + 1, 1);
  for (std::size_t l = 2; l <= max_l; ++l) factorial[l] = factorial[l - 1] * static_cast<double>(l);
  for (std::size_t l = 1; l <= max_l; ++l)
    growth[l] = std::pow(min_guesses_before_growing_sequence, static_cast<double>(l - 1));
  std::vector<double> bruteforce(static_cast<std::size_t>(n) + 1, 0);
  for (int length = 1; length <= n; ++length) {
    double g = std::pow(bruteforce_cardinality, length);
    if (std::isinf(g)) g = std::numeric_limits<double>::max();
    g = std::max(g, length == 1 ? min_submatch_guesses_single_char + 1 : min_submatch_guesses_multi_char + 1);
    bruteforce[static_cast<std::size_t>(length)] = with_floor(g, length, n);
  }
  int longest_useful_bruteforce = 1;
  while (longest_useful_bruteforce < n &&
         !std::isinf(2 * bruteforce[static_cast<std::size_t>(longest_useful_bruteforce)]))
    ++longest_useful_bruteforce;

  struct Entry {
    int l;
    double g;   // the whole sequence's cost
    double pi;  // the product of its guesses
    bool ends_in_bruteforce;
    double min_g;  // the least g of this entry and those with fewer matches
  };
  std::vector<std::vector<Entry>> best(static_cast<std::size_t>(n));

  // Extends a sequence of l - 1 matches whose product is `pi_before` (1 for
  // none) by the match [i, j] with `guesses`, unless a sequence of at most l
  // matches that ends at j already costs no more.
  auto update = [&](int j, double guesses, bool is_bruteforce, int l, double pi_before) {
    const double pi = l > 1 ? guesses * pi_before : guesses;
    const double g = factorial[static_cast<std::size_t>(l)] * pi + growth[static_cast<std::size_t>(l)];
    std::vector<Entry>& at = best[static_cast<std::size_t>(j)];
    const auto pos = static_cast<std::size_t>(
        std::lower_bound(at.begin(), at.end(), l, [](const Entry& e, int key) { return e.l < key; }) - at.begin());
    const bool replaces = pos < at.size() && at[pos].l == l;
    const std::size_t covered = replaces ? pos + 1 : pos;  // entries with at most l matches
    if (covered > 0 && at[covered - 1].min_g <= g) return;
    if (replaces) {
      at[pos] = {l, g, pi, is_bruteforce, g};
    } else {
      at.insert(at.begin() + static_cast<std::ptrdiff_t>(pos), {l, g, pi, is_bruteforce, g});
    }
    for (std::size_t k = pos; k < at.size(); ++k) at[k].min_g = std::min(at[k].g, k > 0 ? at[k - 1].min_g : at[k].g);
  };

  // Sequences ending before position k are final when k is reached, so the
  // lists read below are never the one being updated.
  for (int k = 0; k < n; ++k) {
    for (const std::size_t index : ending_at[static_cast<std::size_t>(k)]) {
      const Match& m = matches[index];
      if (m.i > 0) {
        for (const Entry& e : best[static_cast<std::size_t>(m.i - 1)]) update(m.j, m.guesses, false, e.l + 1, e.pi);
      } else {
        update(m.j, m.guesses, false, 1, 1);
      }
    }
    update(k, bruteforce[static_cast<std::size_t>(k + 1)], true, 1, 1);
    // A sequence of two or more matches ending in brute force costs at least
    // 2 times the brute force's guesses: once that is infinite, it loses to
    // the single match just offered, so longer brute force is not tried.
    // The reference tries it and gets the same result in quadratic time.
    for (int i = std::max(1, k + 1 - longest_useful_bruteforce); i <= k; ++i) {
      const double guesses = bruteforce[static_cast<std::size_t>(k - i + 1)];
      for (const Entry& e : best[static_cast<std::size_t>(i - 1)]) {
        if (!e.ends_in_bruteforce) update(k, guesses, true, e.l + 1, e.pi);
      }
    }
  }

  double guesses = std::numeric_limits<double>::infinity();
  bool first = true;
  for (const Entry& e : best[static_cast<std::size_t>(n - 1)]) {
    if (first || e.g < guesses) guesses = e.g;
    first = false;
  }
  return guesses;
}

int current_year() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

}  // namespace

int score_of(double guesses) noexcept {
  constexpr double delta = 5;
  if (guesses < 1e3 + delta) return 0;
  if (guesses < 1e6 + delta) return 1;
  if (guesses < 1e8 + delta) return 2;
  if (guesses < 1e10 + delta) return 3;
  return 4;
}

Estimate estimate(std::string_view password, std::span<const std::string> user_inputs) {
  Text pw = utf16_of(password);
  if (pw.size() > max_examined_units) pw.resize(max_examined_units);
  const UserWords user_words(user_inputs);
  const Context ctx{user_words, current_year()};
  Estimate result;
  result.guesses = most_guessable(ctx, pw);
  result.score = score_of(result.guesses);
  return result;
}

}  // namespace yarvo_core::zxcvbn
