#pragma once
// An Account built from fakes: an HTTP client, the system facts, settings in a given folder, and
// hooks that record what they were asked to do, in order, with whose account was stored then.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "account/account.h"
#include "config/settings.h"
#include "tests/fakes/fake_http.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/fakes/fake_system_info.h"

namespace tovalen::test {

struct AccountRig {
  explicit AccountRig(std::filesystem::path folder) : dir(std::move(folder)) {}
  AccountRig(const AccountRig&) = delete;
  AccountRig& operator=(const AccountRig&) = delete;

  // The stored account's address, or "nobody".
  std::string who() const {
    const std::string email = text_member(cfg.account(), "email");
    return email.empty() ? "nobody" : email;
  }

  std::filesystem::path dir;
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  std::shared_ptr<FakeSystemInfo> sys = std::make_shared<FakeSystemInfo>();
  Settings cfg{Json::object(), dir / "settings.json", std::make_shared<FakeSecretBox>()};
  std::string site = "https://accounts.test";
  CallTimeouts timeouts;
  std::vector<std::string> events;
  Account account{[h = http]() -> HttpClient& { return *h; },
                  cfg,
                  [s = sys]() -> SystemInfo& { return *s; },
                  site,
                  timeouts,
                  AccountHooks{[this] { events.push_back("history follows " + who()); },
                               [this] { events.push_back("history deleted of " + who()); },
                               [this] { events.push_back("page refreshed"); }}};
};

}  // namespace tovalen::test
