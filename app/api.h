#pragma once
// The application object: all run-time state, and the operations the page calls. It owns the
// subsystems (each a class of its own folder, built from only what it uses), declared in the
// order they depend on each other, so that each ends, joining its threads, before what it uses;
// the page's operations are forwarded to them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/account.h"
#include "base/json_text.h"
#include "base/threads.h"
#include "bridge/page.h"
#include "config/call_timeouts.h"
#include "config/paths.h"
#include "config/settings.h"
#include "dictation/dictation.h"
#include "dictation/dictation_history.h"
#include "dictation/hotkey_loop.h"
#include "dictation/recorder.h"
#include "dictation/shortcuts.h"
#include "dictation/typist.h"
#include "history/history.h"
#include "overlay/indicator.h"
#include "overlay/rec_overlay.h"
#include "platform/clipboard.h"
#include "platform/platform.h"
#include "speech/transcriber.h"
#include "update/updater.h"

namespace tovalen {

class AudioStream;
class Clock;
class WebSocketClient;

class Api {
 public:
  Api(Platform platform, AppPaths paths);
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;
  ~Api();

  // ---- facilities, made on first use -------------------------------------------------
  Platform platform;
  AppPaths paths;

 private:
  // The time and pauses of every timing of the core, made at construction.
  std::shared_ptr<Clock> clock_;
  // Before cfg: loading the settings needs the secret box.
  std::mutex facility_mu_;
  std::shared_ptr<SystemInfo> sys_;
  std::shared_ptr<SecretBox> box_;
  std::shared_ptr<HttpClient> http_;
  std::shared_ptr<Keyboard> kb_;
  std::shared_ptr<Clipboard> clip_;
  std::shared_ptr<AudioInput> audio_;
  std::shared_ptr<WebSocketClient> ws_;
  std::shared_ptr<CodeSigning> signing_;
  std::shared_ptr<Launcher> launcher_;
  std::shared_ptr<StartAtLogin> start_at_login_;
  // The facilities, for the subsystems this object builds: each made on first use.
  SystemInfo& system_info();
  SecretBox& secret_box();
  std::shared_ptr<SecretBox> secret_box_ptr();
  HttpClient& http();
  Keyboard& keyboard();
  Clipboard& clipboard();
  AudioInput& audio_input();
  std::shared_ptr<WebSocketClient> websocket_client();
  CodeSigning& code_signing();
  Launcher& launcher();
  StartAtLogin& start_at_login();

 public:
  std::string site;  // base address of the account and transcription functions
  // The realtime service's base address: the settings' supabase_url, or a development run's
  // TOVALEN_SUPABASE_URL.
  std::string _supabase_url();
  Clock& clock() { return *clock_; }

  CallTimeouts timeouts;
  // The upload road, for the signed-in user.
  Transcriber transcriber{[this]() -> HttpClient& { return http(); }, site, timeouts,
                          [this] {
                            const Json account = cfg.account();
                            return account.is_object() ? text_member(account, "email")
                                                       : std::string();
                          },
                          *clock_};

  // ---- state at construction (start-up and window lifecycle) --------------------------
  Settings cfg;
  std::shared_ptr<WebView> window;
  // Every push to the page goes through here, to whatever `window` holds at the time.
  Page page{window};
  std::shared_ptr<TrayIcon> tray;
  // Notifications on a desktop without a tray host (the tray facility with no icon).
  std::shared_ptr<TrayIcon> notifier;
  // Where notifications go: the tray icon, else the notifier; null when neither exists.
  std::shared_ptr<TrayIcon> _notifier() const;
  std::atomic<bool> quitting{false};
  const std::string mode = "cloud";
  std::atomic<bool> capturing{false};
  // The recording record and the microphone; `rec` is its record.
  Recorder recorder{[this]() -> AudioInput& { return audio_input(); }, *clock_};
  Recording& rec = recorder.rec;
  RecOverlay overlay;
  // The bar and the tray title as one status sink for the dictation.
  Indicator indicator{overlay, tray, notifier};
  // Typing into the focused field and the user's clipboard; its restores end before the
  // facilities above go.
  Typist typist{[this]() -> Keyboard& { return keyboard(); },
                [this]() -> Clipboard& { return clipboard(); }, *clock_};
  // The per-language shortcuts; a commit sets the listener going.
  Shortcuts shortcuts{[this]() -> Keyboard& { return keyboard(); }, cfg, capturing,
                      [this] { _ensure_listening(); }};

  // ---- start-up, window, relaunch ------------------------------------------------------
  void on_start();
  void start_ipc();
  bool on_closing();
  // Shows and raises the main window, when there is one (failures are swallowed).
  void _raise_window();

  // ---- logs ------------------------------------------------------------------------------
  Json view_logs();

  // ---- tray --------------------------------------------------------------------------------
  void _set_tray_title(const std::string& title);
  void do_open();
  void do_quit();
  // Marks the program as quitting and destroys the window, which ends the GUI loop.
  void _quit_window();

  // ---- recording indicator ---------------------------------------------------------------
  void _rec_show(const std::string& lang = "yi") { indicator.recording(lang); }
  void _rec_working(const std::string& lang = "yi") { indicator.transcribing(lang); }
  void _rec_hide() { indicator.idle(); }

  // ---- hotkey loop ----------------------------------------------------------------------
  // The listener itself is `listener`, below.
  void _ensure_listening() { listener._ensure_listening(); }

  // ---- dictation run, typing (the run itself is `dictation`, below) ----------------------
  void _start_rec(const std::string& lang) { dictation._start_rec(lang); }
  // `type_text` false: the text goes to the page (appLast) only, and nothing is typed.
  void _stop_and_type(const std::string& lang, bool type_text = true) {
    dictation._stop_and_type(lang, type_text);
  }
  void _type_incremental(const std::string& new_text,
                         const std::function<bool(const std::string& typed)>& only_if = {}) {
    dictation._type_incremental(new_text, only_if);
  }
  void _restore_clip() { typist._restore_clip(); }
  bool _focus_is_ours() { return dictation._focus_is_ours(); }

  // ---- cloud transcription ----------------------------------------------------------------
  std::string _cloud_transcribe(const std::vector<float>& audio, const std::string& language) {
    return transcriber.transcribe(audio, language);
  }

  // ---- page pushes and bridge -------------------------------------------------------------
  void _push_status(const std::string& text) { page.status(text); }
  void _push_last(const std::string& text) { page.last(text); }
  void _push_refresh() { page.refresh(); }
  // Answers one call of the page: operation name and its JSON array of arguments.
  Json _dispatch(const std::string& op, const Json& args);
  Json get_state();
  // The first look after sign-in was seen: it is not shown again.
  Json set_intro_seen();
  Json get_presets();
  Json set_mode(const Json& mode);
  void fit_height(const Json& h);

  // ---- account ------------------------------------------------------------------------------
  // The signed-in user; signing in and out reaches the history and the page through its hooks.
  Account account;
  Json account_lookup(const Json& email) { return account.account_lookup(email); }
  Json account_register(const Json& email, const Json& name, const Json& phone, const Json& pin) {
    return account.account_register(email, name, phone, pin);
  }
  Json account_login(const Json& email, const Json& pin) {
    return account.account_login(email, pin);
  }
  Json account_reset_send(const Json& email) { return account.account_reset_send(email); }
  Json account_reset_confirm(const Json& email, const Json& code, const Json& new_pin) {
    return account.account_reset_confirm(email, code, new_pin);
  }
  Json logout(const Json& options = Json()) { return account.logout(options); }

  // ---- shortcuts --------------------------------------------------------------------------------
  Json record_hotkey() { return shortcuts.record_hotkey(); }
  Json set_hotkey(const Json& lang, const Json& combo) { return shortcuts.set_hotkey(lang, combo); }
  bool hotkey_busy(const std::string& combo) { return shortcuts.hotkey_busy(combo); }

  // ---- dictation history: audio kept until its text lands, retries, the page's list ----------
  // After what it uses (the upload road, the page, the settings, the tray and the facilities);
  // its end stops and joins its retries.
  History history;
  // The history as the dictation sees it.
  DictationHistory& dictation_history = history;
  // The signed-in account's records are shown; true when that changed.
  bool _history_sync_owner() { return history.sync_owner(); }
  Json history_list() { return history.list(); }
  Json history_retry(const Json& id) { return history.retry(id); }
  Json history_copy(const Json& id) { return history.copy(id); }
  Json history_delete(const Json& id) { return history.remove(id); }
  Json history_clear() { return history.clear(); }
  // {"delete_texts": true} as `options` also deletes the texts kept so far when turning off.
  Json history_set(const Json& enabled, const Json& options = Json()) {
    return history.set(enabled, options);
  }
  Json history_pending() { return history.pending(); }
  // The page's switch for start at login: whether the system starts us at login, and turning
  // it on or off (saved as `start_at_login`; off until the user turns it on).
  Json start_at_login_get();
  Json start_at_login_set(const Json& enabled);
  Json paste_last();
  // Hides our window and waits (bounded) until the focus has left it; false if it stays.
  bool _give_focus_back();

  // ---- the dictation run -------------------------------------------------------------------
  // After everything it uses, the history among them: its end stops and joins its threads
  // before any of that goes.
  Dictation dictation{
      recorder,
      typist,
      transcriber,
      dictation_history,
      indicator,
      page,
      *clock_,
      cfg,
      capturing,
      DictationLinks{[this]() -> Keyboard& { return keyboard(); },
                     [this] { return websocket_client(); }, [this] { return _supabase_url(); },
                     [this] { _raise_window(); }}};
  // The listener: after the dictation it drives, so that it is stopped and joined first.
  HotkeyListener listener{shortcuts,
                          dictation,
                          cfg,
                          capturing,
                          [this]() -> Keyboard& { return keyboard(); },
                          *clock_,
                          [this] {
                            keyboard();
                            clipboard();
                            audio_input();
                          },
                          [this] { overlay.start(); }};
  // Whether the listener has been started.
  std::atomic<bool>& _listening = listener._listening;

  // ---- updates ----------------------------------------------------------------------------------
  // The update check and its announcement, the installer hand-off and the notice after an
  // update. Declared after everything it uses: its threads end before that goes.
  Updater updater;
  Json do_update() { return updater.do_update(); }
};

}  // namespace tovalen
