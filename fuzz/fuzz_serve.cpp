// A request of the page's scheme for any path (with any query, fragment or percent-escapes left in it) against
// the program's own embedded file table: a file is served only for a path that is exactly one of the table's
// keys, with that file's content and type; every other path is not found.
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>

#include "yarvo_shell/context.hpp"
#include "yarvo_shell/names.hpp"
#include "yarvo_shell/serving.hpp"

namespace yarvo_client_app {
std::expected<yarvo_shell::Context, std::string> generate_context();
}

namespace {

const yarvo_shell::Context& context() {
  static const yarvo_shell::Context c = [] {
    auto made = yarvo_client_app::generate_context();
    if (!made || made->files.files.empty()) std::abort();
    return std::move(*made);
  }();
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view key(reinterpret_cast<const char*>(data), size);
  const yarvo_shell::Context& c = context();
  const yarvo_shell::Served served = yarvo_shell::serve(c, key);
  const yarvo_shell::EmbeddedFile* listed = nullptr;
  for (const auto& file : c.files.files)
    if (file.key == key) listed = &file;
  if (listed == nullptr) {
    if (served.status != 404 || served.policy.empty()) std::abort();
    return 0;
  }
  if (served.status != 200 || served.content_type != yarvo_shell::content_type_of(key)) std::abort();
  const auto content = yarvo_shell::decompress(listed->brotli);
  if (!content) std::abort();
  // Every answer carries the policy.
  if (served.policy.empty()) std::abort();
  // Only a page's nonce placeholders are filled in as it is served; everything else comes out as stored.
  namespace names = yarvo_shell::names;
  const bool fills = content->find(names::script_nonce_placeholder) != std::string::npos ||
                     content->find(names::style_nonce_placeholder) != std::string::npos;
  if (!fills && served.body != *content) std::abort();
  // The same path as a whole address of the page's origin counts as a local page.
  if (!yarvo_shell::is_local_page("yarvo://localhost" + std::string(key))) std::abort();
  return 0;
}
