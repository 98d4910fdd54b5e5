#pragma once
// The application object: all run-time state, and the operations the page calls. Each
// subsystem implements its members in its own files (app/, dictation/, speech/, bridge/).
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
#include "dictation/dictation_history.h"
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
struct LiveFinal;
class SttStream;
class WebSocketClient;

// One captured block: mono float samples, never changed once stored.
using Block = std::vector<float>;
using BlockPtr = std::shared_ptr<const Block>;

// The recording record, reused by every dictation.
struct Recording {
  std::atomic<bool> on{false};
  std::mutex mu;  // guards frames, stt, fed, dictation, capture
  // Notified under mu when `fed` grows and when the capture closes: the pump and the stop's
  // hand-over wait on it instead of looking again a period later.
  std::condition_variable cv;
  std::vector<BlockPtr> frames;         // the current dictation's audio, in capture order
  std::unique_ptr<AudioStream> stream;  // listener thread only
  std::shared_ptr<SttStream> stt;       // the live stream serving this dictation, when one does
  std::size_t fed = 0;                  // blocks handed to the live stream
  // Number of the current dictation; threads act for theirs only. Written under mu, readable
  // without it (typing tests it under the typing lock alone).
  std::atomic<std::uint64_t> dictation{0};
  // The dictation whose microphone may still append: its blocks keep coming after `on` went
  // false until its stream has stopped, and they are audio captured before the stop.
  std::uint64_t capture = 0;
};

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

 public:
  std::string site;  // base address of the account and transcription functions
  // The realtime service's base address: the settings' supabase_url, or a development run's
  // TOVALEN_SUPABASE_URL.
  std::string _supabase_url();
  Clock& clock() { return *clock_; }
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
  std::atomic<bool> _listening{false};
  ThreadGroup _listener;
  Recording rec;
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

  // ---- logs ------------------------------------------------------------------------------
  Json view_logs();

  // ---- tray --------------------------------------------------------------------------------
  void _set_tray_title(const std::string& title);
  void do_open();
  void do_quit();

  // ---- recording indicator ---------------------------------------------------------------
  void _rec_show(const std::string& lang = "yi");
  void _rec_working(const std::string& lang = "yi");
  void _rec_hide();
  // A start that found no microphone: the bar says so for a moment, and a notification.
  void _rec_no_microphone(const std::string& lang);

  // ---- hotkey loop ----------------------------------------------------------------------
  void _ensure_listening();
  void _loop();  // until _stop_threads
  // Ends the listener and waits for it and for the dictation threads; the destructor calls it.
  void _stop_threads();
  bool down(const std::string& combo) { return shortcuts.down(combo); }
  std::optional<std::string> any_hotkey() { return shortcuts.any_hotkey(); }

  // ---- dictation run, typing, interim transcription -------------------------------------
  void _start_rec(const std::string& lang);
  // `type_text` false: the text goes to the page (appLast) only, and nothing is typed.
  void _stop_and_type(const std::string& lang, bool type_text = true);
  // What the listener's part of a stop hands on to the rest of it.
  struct StopJob {
    std::uint64_t dictation = 0;
    std::uint64_t turn = 0;  // the order in which stopped dictations land
    std::string lang;
    bool type_text = true;
    bool had_frames = false;
    std::size_t samples = 0;
    std::string wav, kept;  // kept: the history record ("" when none)
    std::shared_ptr<SttStream> stt;
    std::shared_ptr<LiveFinal> live;
  };
  // The listener's part: the microphone closed, the audio kept, the live stream's last blocks
  // handed over. Never waits for a service.
  StopJob _stop_capture(const std::string& lang, bool type_text);
  // The rest, on any thread: the text obtained, and landed after every earlier stop's text.
  void _finish_stop(const StopJob& job);
  // The text of a stopped dictation: the live final, else the upload's; "" (with its status
  // pushed) when there is none.
  std::string _stop_text(const StopJob& job);
  // A stop whose listener part failed: the clipboard back, the bar hidden, nothing to land.
  void _stop_failed();
  // The listener's stop: the capture ends at once, the text follows on a landing thread, so the
  // shortcut stays alive while a service hangs.
  void _stop_in_background(const std::string& lang, bool type_text = true);
  // The relaunch's "show": while a dictation records or its text is still to land, the window
  // is raised only once the text has landed (it would take the focus from the user's field).
  void _relaunch_show();
  // Runs a deferred relaunch "show" once nothing is recording or landing.
  void _show_if_deferred();
  // Types for the current dictation (Typist::_type_for).
  void _type_incremental(const std::string& new_text,
                         const std::function<bool(const std::string& typed)>& only_if = {}) {
    typist._type_for(rec.dictation.load(), new_text, only_if);
  }
  void _restore_clip() { typist._restore_clip(); }
  void _stream(const std::string& lang, std::uint64_t dictation);
  void _pump(const std::string& lang, std::uint64_t dictation);
  // The live stream's partial text, for dictation number `dictation` only.
  void _on_partial(const std::string& text, const std::vector<std::string>& keys,
                   std::uint64_t dictation);
  // The stop's live step in two halves: on the listener, the handover of the last blocks and
  // the end of the stream (while the record still holds this dictation); then, anywhere, the
  // wait for the final text, cleaned ("" when it gave none).
  std::shared_ptr<LiveFinal> _end_live(const std::shared_ptr<SttStream>& stt);
  std::string _await_live(const std::shared_ptr<SttStream>& stt, LiveFinal& final);
  // The end of a dictation with its text: the page, the field unless `type_text` is false, and
  // the history record `kept` (none when "").
  void _land_text(std::uint64_t dictation, const std::string& kept, const std::string& text,
                  bool type_text);
  // Whether our own window has the keyboard focus (false when the keyboard cannot tell).
  bool _focus_is_ours();
  // Dictation threads (pump, interim transcription, landing): they use this
  // object, so whoever ends its life joins them.
  ThreadGroup _dictation_threads;
  // Stopped dictations land in the order they stopped: the next turn to give and the turn
  // landing now, guarded by _land_mu; a deferred relaunch "show" waits for both to meet.
  std::mutex _land_mu;
  std::condition_variable _land_cv;
  std::uint64_t _land_next = 0, _land_serving = 0;
  bool _show_deferred = false;  // guarded by _land_mu
  // Stops begun and not yet landed; running text is typed only while none is.
  std::atomic<int> _landings{0};

  // ---- cloud transcription ----------------------------------------------------------------
  std::string _cloud_transcribe(const std::vector<float>& audio, const std::string& language) {
    return transcriber.transcribe(audio, language);
  }

  // ---- page pushes and bridge -------------------------------------------------------------
  void _push_status(const std::string& text);
  void _push_last(const std::string& text);
  void _push_refresh();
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

  // ---- updates ----------------------------------------------------------------------------------
  // The update check and its announcement, the installer hand-off and the notice after an
  // update. Declared after everything it uses: its threads end before that goes.
  Updater updater;
  Json do_update() { return updater.do_update(); }
};

}  // namespace tovalen
