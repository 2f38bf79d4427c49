#include "session.hpp"

#include "yarvo_shell/app.hpp"

namespace yarvo_client_app {

std::expected<void, std::string> init_state(yarvo_shell::Application& app) {
  app.manage<AppState>(app.app_data_dir().value_or(std::filesystem::path(".")));
  return {};
}

}  // namespace yarvo_client_app
