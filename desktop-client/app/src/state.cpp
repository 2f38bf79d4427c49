#include "state.hpp"

#include "yarvo_shell/app.hpp"

namespace yarvo_client_app {

std::expected<void, std::string> init_state(yarvo_shell::Application& app) {
  const std::filesystem::path data_dir = app.app_data_dir().value_or(std::filesystem::path("."));
  (void)app.manage<AppState>(data_dir);  // one per application: a second call keeps the first
  return {};
}

}  // namespace yarvo_client_app
