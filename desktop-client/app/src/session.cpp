/*
 * Builds the credential-store label by joining login and server with '@', without trimming or
 * escaping.
 */
#include "session.hpp"

namespace yarvo_client_app::session {

std::string account_label(std::string_view login, std::string_view server) {
  std::string label(login);
  label += '@';
  label += server;
  return label;
}

}  // namespace yarvo_client_app::session
