#include "state.hpp"

#include "yarvo_shell/app.hpp"

namespace yarvo_client_app {

std::expected<void, std::string> init_state(yarvo_shell::Application& app) {
  const std::filesystem::path data_dir = app.app_data_dir().value_or(std::filesystem::path("."));
  app.manage<AppState>(data_dir);
  return {};
}

}  // namespace yarvo_client_app
