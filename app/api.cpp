#include "app/api.h"

#include <stdexcept>

#include "base/clock.h"
#include "base/environment.h"
#include "config/deployment.h"
#include "history/history_store.h"
#include "platform/audio_input.h"
#include "platform/clipboard.h"
#include "platform/code_signing.h"
#include "platform/http_client.h"
#include "platform/keyboard.h"
#include "platform/launcher.h"
#include "platform/secret_box.h"
#include "platform/start_at_login.h"
#include "platform/system_info.h"
#include "platform/tray_icon.h"
#include "platform/websocket_client.h"
#include "platform/webview.h"
#include "speech/stt_stream.h"

namespace tovalen {

namespace {

constexpr const char* HISTORY_DIR = "history";

template <class T>
T& make_once(std::mutex& mu, std::shared_ptr<T>& slot,
             const std::function<std::shared_ptr<T>()>& factory, const char* what) {
  std::lock_guard<std::mutex> lock(mu);
  if (!slot) {
    if (!factory) throw std::runtime_error(std::string("no ") + what + " facility");
    slot = factory();
    if (!slot) throw std::runtime_error(std::string("no ") + what + " facility");
  }
  return *slot;
}

}  // namespace

Api::Api(Platform p, AppPaths ap)
    : platform(std::move(p)),
      paths(std::move(ap)),
      clock_([this] {
        std::shared_ptr<Clock> c = platform.clock ? platform.clock() : nullptr;
        return c ? c : make_real_clock();
      }()),
      site([] {
        const auto env = env_var("TOVALEN_SITE");
        return site_value(env ? env->c_str() : nullptr, PACKAGED_BUILD);
      }()),
      cfg([this] {
        auto box = secret_box_ptr();
        return Settings(load_cfg(settings_file(paths), *box), settings_file(paths), box);
      }()),
      overlay(platform.overlay_window),
      account([this]() -> HttpClient& { return http(); }, cfg,
              [this]() -> SystemInfo& { return system_info(); }, site, timeouts,
              AccountHooks{[this] { history.sync_owner(); }, [this] { history.store().clear(); },
                           [this] { _push_refresh(); }}),
      history(std::make_unique<HistoryStore>(app_dir(paths) / HISTORY_DIR), transcriber, page, cfg,
              *clock_, [this]() -> Clipboard& { return clipboard(); },
              HistoryNotes{[this] { return tray; }, [this] { return _notifier(); }}, {}),
      updater([this]() -> HttpClient& { return http(); },
              [this]() -> CodeSigning& { return code_signing(); },
              [this]() -> Launcher& { return launcher(); }, page, window, tray, notifier, cfg,
              paths, *clock_, [this] { _quit_window(); }) {}

// The members end in the reverse of their order: each subsystem stops and joins its own threads
// before what it uses goes.
Api::~Api() = default;

SystemInfo& Api::system_info() {
  return make_once(facility_mu_, sys_, platform.system_info, "system info");
}
std::shared_ptr<SecretBox> Api::secret_box_ptr() {
  make_once(facility_mu_, box_, platform.secret_box, "secret box");
  return box_;
}
SecretBox& Api::secret_box() {
  return *secret_box_ptr();
}
HttpClient& Api::http() {
  return make_once(facility_mu_, http_, platform.http_client, "HTTP");
}
Keyboard& Api::keyboard() {
  return make_once(facility_mu_, kb_, platform.keyboard, "keyboard");
}
Clipboard& Api::clipboard() {
  return make_once(facility_mu_, clip_, platform.clipboard, "clipboard");
}
AudioInput& Api::audio_input() {
  return make_once(facility_mu_, audio_, platform.audio_input, "audio");
}
std::shared_ptr<WebSocketClient> Api::websocket_client() {
  make_once(facility_mu_, ws_, platform.websocket_client, "WebSocket");
  return ws_;
}
CodeSigning& Api::code_signing() {
  return make_once(facility_mu_, signing_, platform.code_signing, "code signing");
}
Launcher& Api::launcher() {
  return make_once(facility_mu_, launcher_, platform.launcher, "launcher");
}
StartAtLogin& Api::start_at_login() {
  return make_once(facility_mu_, start_at_login_, platform.start_at_login, "start at login");
}

std::string Api::_supabase_url() {
  const auto env = env_var("TOVALEN_SUPABASE_URL");
  return supabase_url_value(env ? env->c_str() : nullptr, cfg.text("supabase_url"), PACKAGED_BUILD);
}

}  // namespace tovalen
