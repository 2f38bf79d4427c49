#pragma once
// The strength estimator's tables: the ranked word lists as one prefix tree,
// the keyboard graphs and JavaScript's lower-case mapping. They are made at
// build time from core/data/zxcvbn/ by tools/zxcvbn-data/tables_gen.cpp
// (wired in core/cmake/zxcvbn_data.cmake) as constant arrays without
// pointers, which the estimator reads in place: nothing is built at run
// time, and only the pages a lookup touches are loaded. This header is the
// one description of their layout, for the generator and the estimator.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace yarvo_core::zxcvbn::tables {

inline constexpr std::uint32_t none = 0xFFFFFFFF;

// ---------------------------------------------------------------------------
// Ranked word lists, one word a line, the most frequent first: a word's rank
// in a list is its line number. A list's number is its place here.

inline constexpr std::size_t dictionary_count = 6;
inline constexpr std::array<std::string_view, dictionary_count> dictionary_files{
    "passwords", "english_wikipedia", "female_names", "surnames", "us_tv_and_film", "male_names"};

// All lists as one prefix tree over their characters, which are ASCII. The
// nodes are numbered breadth first from the root, 0, so that the children of
// node n are the nodes [trie_nodes[n].first_child, trie_nodes[n + 1].first_child),
// in increasing order of their labels; trie_nodes has one entry more than
// there are nodes, whose first_child closes the last node's children. No
// word stands in two lists (the reference's lists were made so), so a node
// ends a word of one list at most.
struct TrieNode {
  std::uint32_t first_child;
  std::uint16_t rank;       // of the word that ends here; 0: none does
  std::uint8_t dictionary;  // the list of that word
  char label;               // the character that leads to this node (the root's is 0)
};

extern const TrieNode trie_nodes[];

// ---------------------------------------------------------------------------
// Keyboard graphs: for every key its neighbours in a fixed order of
// directions. A neighbour is the unshifted and the shifted character on a
// keyboard, one character on a keypad; a direction with no key is empty.

inline constexpr std::size_t graph_count = 4;
inline constexpr std::array<std::string_view, graph_count> graph_files{"qwerty", "dvorak", "keypad", "mac_keypad"};
inline constexpr std::size_t keyboard_count = 2;  // the first two are keyboards, the others keypads
inline constexpr std::size_t max_directions = 8;

struct Neighbour {
  char keys[2];
  std::uint8_t length;  // how many of keys are used; 0: no key that way
};

struct Key {
  bool present;             // a key of this graph
  std::uint8_t directions;  // how many of neighbours are used
  Neighbour neighbours[max_directions];
};

struct Graph {
  double keys;            // how many keys the graph has
  double average_degree;  // non-empty neighbours per key
  Key of[128];            // by ASCII code
};

extern const Graph graphs[graph_count];

// ---------------------------------------------------------------------------
// JavaScript's toLowerCase for every code point whose lower-case form
// differs (from lowercase.txt), sorted by code point.

inline constexpr std::string_view lower_case_file = "lowercase";
inline constexpr std::size_t max_lower_length = 2;

struct LowerCase {
  char32_t from;
  std::uint32_t length;  // code points of to used
  char32_t to[max_lower_length];
};

extern const std::uint32_t lower_case_count;
extern const LowerCase lower_case[];

}  // namespace yarvo_core::zxcvbn::tables
