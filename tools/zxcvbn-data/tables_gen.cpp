// Generates the strength estimator's tables (a C++ source file) from its data files:
//   yarvo_zxcvbn_tables_gen DATA_DIR OUTPUT
// DATA_DIR holds the ranked word lists, the keyboard graphs and the lower-case table as text files
// (core/data/zxcvbn/README.md); OUTPUT defines the constant arrays that core/src/zxcvbn_tables.hpp
// declares and describes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zxcvbn_tables.hpp"

namespace fs = std::filesystem;
namespace tables = yarvo_core::zxcvbn::tables;

namespace {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string read_data(const fs::path& dir, std::string_view name) {
  const fs::path path = dir / (std::string(name) + ".txt");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines of a text; a last line without its line feed counts, an empty
// text has none.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string_view> fields_of(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = line.find(separator, start);
    if (end == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
}

// ---------------------------------------------------------------------------
// The prefix tree

struct Word {
  std::string text;
  std::uint8_t dictionary;
  std::uint32_t rank;
};

// The prefix tree of `words` in the layout of zxcvbn_tables.hpp, with the
// closing entry.
std::vector<tables::TrieNode> build_trie(std::vector<Word> words) {
  // Sorted, a word's next character is either the last child added so far
  // or a new, larger one, so every node's children come out in order.
  std::stable_sort(words.begin(), words.end(), [](const Word& a, const Word& b) { return a.text < b.text; });
  struct Building {
    std::vector<std::uint32_t> children;
    char label = 0;
    std::uint32_t rank = 0;
    std::uint8_t dictionary = 0;
  };
  std::vector<Building> building(1);
  for (const Word& word : words) {
    std::uint32_t node = 0;
    for (const char c : word.text) {
      const std::vector<std::uint32_t>& children = building[node].children;
      if (!children.empty() && building[children.back()].label == c) {
        node = children.back();
        continue;
      }
      const auto child = static_cast<std::uint32_t>(building.size());
      building.push_back({{}, c, 0, 0});
      building[node].children.push_back(child);
      node = child;
    }
    Building& end = building[node];
    if (end.rank != 0 && end.dictionary != word.dictionary) {
      throw Failure("\"" + word.text + "\" is a word of two lists, which the tree cannot hold");
    }
    if (word.rank > std::numeric_limits<std::uint16_t>::max()) throw Failure("a word list is too long for its ranks");
    end.rank = word.rank;  // of equal words in one list the later one's rank counts
    end.dictionary = word.dictionary;
  }
  if (building.size() >= tables::none) throw Failure("too many words for the tree's numbers");

  // Breadth first: the queue is the new numbering, and the children of each
  // node are numbered one after another as it is taken from the queue.
  std::vector<std::uint32_t> order{0};
  order.reserve(building.size());
  std::vector<tables::TrieNode> nodes;
  nodes.reserve(building.size() + 1);
  for (std::size_t at = 0; at < order.size(); ++at) {
    const Building& node = building[order[at]];
    nodes.push_back({static_cast<std::uint32_t>(order.size()), static_cast<std::uint16_t>(node.rank), node.dictionary,
                     node.label});
    order.insert(order.end(), node.children.begin(), node.children.end());
  }
  nodes.push_back({static_cast<std::uint32_t>(order.size()), 0, 0, 0});
  return nodes;
}

std::vector<tables::TrieNode> word_trie(const fs::path& dir) {
  std::vector<Word> words;
  for (std::size_t d = 0; d < tables::dictionary_count; ++d) {
    const std::string text = read_data(dir, tables::dictionary_files[d]);
    std::uint32_t rank = 0;
    for (const std::string_view line : lines_of(text)) {
      if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        throw Failure(std::string(tables::dictionary_files[d]) + ": the word lists are ASCII");
      words.push_back({std::string(line), static_cast<std::uint8_t>(d), ++rank});
    }
  }
  return build_trie(std::move(words));
}

// ---------------------------------------------------------------------------
// Keyboard graphs and the lower-case table

tables::Graph graph_of(const fs::path& dir, std::string_view name) {
  const std::string text = read_data(dir, name);
  const std::string where(name);
  tables::Graph graph{};
  double degrees = 0;
  for (const std::string_view line : lines_of(text)) {
    const std::vector<std::string_view> fields = fields_of(line, '\t');
    if (fields[0].size() != 1) continue;
    const auto code = static_cast<unsigned char>(fields[0][0]);
    if (code >= 128) continue;
    tables::Key& key = graph.of[code];
    if (key.present) throw Failure(where + ": key " + std::string(fields[0]) + " is listed twice");
    if (fields.size() - 1 > tables::max_directions) throw Failure(where + ": too many directions");
    key.present = true;
    key.directions = static_cast<std::uint8_t>(fields.size() - 1);
    graph.keys += 1;
    for (std::size_t f = 1; f < fields.size(); ++f) {
      tables::Neighbour& n = key.neighbours[f - 1];
      if (fields[f].size() > sizeof n.keys) throw Failure(where + ": a neighbour of more than two characters");
      n.length = static_cast<std::uint8_t>(fields[f].size());
      std::copy(fields[f].begin(), fields[f].end(), n.keys);
      if (!fields[f].empty()) degrees += 1;
    }
  }
  if (graph.keys > 0) graph.average_degree = degrees / graph.keys;
  return graph;
}

std::vector<tables::LowerCase> lower_case_of(const fs::path& dir) {
  const std::string text = read_data(dir, tables::lower_case_file);
  std::vector<tables::LowerCase> table;
  for (const std::string_view line : lines_of(text)) {
    const std::vector<std::string_view> fields = fields_of(line, ' ');
    if (fields.size() != 2) continue;
    tables::LowerCase entry{static_cast<char32_t>(std::stoul(std::string(fields[0]), nullptr, 16)), 0, {}};
    for (const std::string_view cp : fields_of(fields[1], ',')) {
      if (entry.length == tables::max_lower_length) throw Failure("lowercase: a lower-case form is too long");
      entry.to[entry.length++] = static_cast<char32_t>(std::stoul(std::string(cp), nullptr, 16));
    }
    table.push_back(entry);
  }
  std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.from < b.from; });
  for (std::size_t k = 1; k < table.size(); ++k) {
    if (table[k].from == table[k - 1].from) throw Failure("lowercase: a code point is listed twice");
  }
  return table;
}

// ---------------------------------------------------------------------------
// The source text

// Writes `values` as the initialiser list of an array, a few a line.
template <class T, class Write>
void write_array(std::ostream& out, std::string_view declaration, const std::vector<T>& values, Write write) {
  out << declaration << " = {";
  for (std::size_t k = 0; k < values.size(); ++k) {
    out << (k % 16 == 0 ? "\n    " : " ");
    write(values[k]);
    out << ',';
  }
  out << "\n};\n";
}

std::string hex_float(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%a", value);
  return buffer;
}

std::string generate(const fs::path& dir) {
  const std::vector<tables::TrieNode> trie = word_trie(dir);
  std::vector<tables::Graph> graphs;
  for (const std::string_view name : tables::graph_files) graphs.push_back(graph_of(dir, name));
  const std::vector<tables::LowerCase> lower = lower_case_of(dir);

  std::ostringstream o;
  o << "// Generated by tools/zxcvbn-data/tables_gen.cpp from the estimator's data files; do not edit.\n"
       "#include \"zxcvbn_tables.hpp\"\n\n"
       "namespace yarvo_core::zxcvbn::tables {\n\n";
  write_array(o, "const TrieNode trie_nodes[]", trie, [&](const tables::TrieNode& n) {
    o << '{' << n.first_child << ',' << n.rank << ',' << static_cast<unsigned>(n.dictionary) << ','
      << static_cast<int>(n.label) << '}';
  });
  write_array(o, "const Graph graphs[graph_count]", graphs, [&](const tables::Graph& g) {
    o << '{' << hex_float(g.keys) << ", " << hex_float(g.average_degree) << ", {";
    for (const tables::Key& key : g.of) {
      o << "\n        {" << (key.present ? "true" : "false") << ", " << static_cast<unsigned>(key.directions) << ", {";
      for (std::size_t d = 0; d < key.directions; ++d) {
        const tables::Neighbour& n = key.neighbours[d];
        o << "{{" << static_cast<int>(n.keys[0]) << ',' << static_cast<int>(n.keys[1]) << "},"
          << static_cast<unsigned>(n.length) << "},";
      }
      o << "}},";
    }
    o << "}}";
  });
  o << "const std::uint32_t lower_case_count = " << lower.size() << ";\n";
  write_array(o, "const LowerCase lower_case[]", lower, [&](const tables::LowerCase& e) {
    o << '{' << static_cast<std::uint32_t>(e.from) << ',' << e.length << ",{";
    for (std::size_t k = 0; k < e.length; ++k) o << static_cast<std::uint32_t>(e.to[k]) << ',';
    o << "}}";
  });
  o << "\n}  // namespace yarvo_core::zxcvbn::tables\n";
  return o.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: yarvo_zxcvbn_tables_gen DATA_DIR OUTPUT\n";
    return 2;
  }
  try {
    const fs::path output = argv[2];
    const std::string text = generate(argv[1]);
    const fs::path temporary = output.string() + ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out.flush()) throw Failure("cannot write " + temporary.string());
    }
    fs::rename(temporary, output);
  } catch (const std::exception& e) {
    std::cerr << "yarvo_zxcvbn_tables_gen: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
