// yarvo_reference_server [--demo]
//
// Serves the vault protocol on 127.0.0.1 until SIGINT or SIGTERM. The first
// line on standard output is the base address. With --demo it also sets up
// an organisation with an administrator and one employee, prints their
// logins and freshly drawn passwords as "name=value" lines, and issues a few
// sample entries to the employee as soon as the employee enrolls a device.

#include <signal.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "yarvo_client/admin.hpp"
#include "yarvo_client/api.hpp"
#include "yarvo_client/flow.hpp"
#include "yarvo_core/fatal.hpp"
#include "yarvo_core/vault.hpp"
#include "yarvo_testing/reference_server.hpp"

namespace {

namespace flow = yarvo_client::flow;
namespace vault = yarvo_core::vault;

std::string fresh_password() { return yarvo_testing::random_hex(12); }

struct Sample {
  const char* service;
  const char* login;
};

// Sample entries; their passwords are drawn afresh at every start.
constexpr Sample kSamples[] = {
    {"Почта", "employee@example.org"},
    {"Git", "employee"},
    {"VPN", "employee"},
};

void issue_samples(yarvo_testing::ReferenceServer& server, const yarvo_testing::Key& pub) {
  for (const Sample& sample : kSamples) {
    const nlohmann::json payload = {
        {"service", sample.service}, {"login", sample.login}, {"password", fresh_password()}};
    const std::string text = payload.dump();
    const vault::PublicKey recipient = pub;
    auto created = vault::Item::create(yarvo_core::bytes_of(text), std::span(&recipient, 1));
    if (!created) return;
    server.add_item(yarvo_testing::item_record(sample.service, created->first));
  }
}

bool set_up_demo(yarvo_testing::ReferenceServer& server) {
  const std::string admin_login = "admin";
  const std::string admin_password = fresh_password();
  const std::string login = "employee";
  const std::string password = fresh_password();

  flow::Client admin(server.url());
  const vault::Identity admin_identity = vault::Identity::generate();
  if (!flow::bootstrap(admin, "Демо", admin_login, admin_password, admin_identity.public_key)) {
    return false;
  }
  if (!flow::login(admin, admin_login, admin_password)) return false;
  if (!flow::create_user(admin, login, "employee", password)) return false;

  server.on_publish([&server, login](const std::string& who, const yarvo_testing::Key& pub) {
    if (who == login) issue_samples(server, pub);
  });
  std::cout << "login=" << login << '\n'
            << "password=" << password << '\n'
            << "admin_login=" << admin_login << '\n'
            << "admin_password=" << admin_password << '\n';
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--demo") {
      demo = true;
    } else {
      std::cerr << "usage: yarvo_reference_server [--demo]\n";
      return 2;
    }
  }
  if (sodium_init() < 0) yarvo_core::fatal("sodium_init");

  // The signals are taken by sigwait below, so they are blocked for every thread.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  yarvo_testing::ReferenceServer server;
  std::cout << server.url() << '\n';
  if (demo && !set_up_demo(server)) {
    std::cerr << "yarvo_reference_server: the demo organisation could not be set up\n";
    return 1;
  }
  std::cout.flush();

  int signal_number = 0;
  sigwait(&stop, &signal_number);
  // Nothing is kept: end at once instead of waiting out idle keep-alive connections.
  std::_Exit(0);
}
