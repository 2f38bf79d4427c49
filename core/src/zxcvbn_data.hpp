#pragma once
// The estimator's word lists, keyboard graphs and case table, embedded into
// the library at build time from core/data/zxcvbn/ (see core/cmake/zxcvbn_data.cmake).

#include <cstddef>
#include <string_view>

namespace yarvo_core::zxcvbn::data {

struct EmbeddedFile {
  std::string_view name;   // the file's name without ".txt"
  std::string_view bytes;  // its whole content
};

extern const EmbeddedFile embedded_files[];
extern const std::size_t embedded_file_count;

}  // namespace yarvo_core::zxcvbn::data
