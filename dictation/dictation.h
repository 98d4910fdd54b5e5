#pragma once
// The dictation run: from the gesture's start to the text in the focused field. The microphone
// into the recording record, the live stream or interim transcription while it records, and at
// the stop the live final or else the upload, cleaned, shown on the page and typed; stopped
// dictations land in the order they stopped. Built from the recording record, the typist, the
// upload road, the history, the bar and tray, the page, the clock, the settings it reads (the
// shortcuts and the realtime key), the flag of a shortcut capture, and what it asks of the rest.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/threads.h"

namespace tovalen {

class Clock;
class DictationHistory;
class Indicator;
class Keyboard;
class Page;
class Recorder;
class Settings;
class SttStream;
class Transcriber;
class Typist;
class WebSocketClient;
struct LiveFinal;

// What a dictation asks of the rest of the program, each reached when it is needed.
struct DictationLinks {
  // Whether a shortcut is held, whether our own window has the keyboard focus.
  std::function<Keyboard&()> keyboard;
  // The live stream: its client and the realtime service's base address.
  std::function<std::shared_ptr<WebSocketClient>()> websocket_client;
  std::function<std::string()> realtime_url;
  // Raises our window: the relaunch's "show". Swallows its own failures.
  std::function<void()> show_window;
};

class Dictation {
 public:
  Dictation(Recorder& recorder, Typist& typist, Transcriber& transcriber, DictationHistory& history,
            Indicator& indicator, Page& page, Clock& clock, Settings& cfg,
            const std::atomic<bool>& capturing, DictationLinks links);
  // A recording left running has no listener to stop it any more: its pump and interim
  // transcription end with it, and every dictation thread is joined.
  ~Dictation();
  Dictation(const Dictation&) = delete;
  Dictation& operator=(const Dictation&) = delete;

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
                         const std::function<bool(const std::string& typed)>& only_if = {});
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

  // The dictation's status line, for the hotkey loop's own outcomes.
  void _push_status(const std::string& text);
  // A gesture's action that failed: nothing records any more, the status line says `status`,
  // the bar tells of a missing microphone for `no_microphone_lang` ("" when that was not the
  // cause), and a show deferred meanwhile comes now (a failed action lands nothing).
  void _action_failed(const std::string& status, const std::string& no_microphone_lang = "");

  // Threads that act for one dictation (pump, interim transcription, landing).
  std::size_t threads_running() const { return threads_.running(); }

 private:
  void start_dictation_thread(const std::string& name, std::function<void()> body);
  // A stopped dictation's status line, unless a later dictation has started since: the line is
  // that one's then ("● recording").
  void push_status_of(std::uint64_t dictation, const std::string& text);
  // Whether every key of a shortcut is down now (false for none, or when the keyboard fails).
  bool shortcut_held(const std::vector<std::string>& keys);
  // While a shortcut is being captured or nobody is signed in, running text is typed nowhere:
  // the focus may be anywhere, and a paste's keys would be taken for the new shortcut. Nor
  // while our own window has the focus: the text would reach no other program.
  bool running_text_paused();

  Recorder& recorder_;
  Typist& typist_;
  Transcriber& transcriber_;
  DictationHistory& history_;
  Indicator& indicator_;
  Page& page_;
  Clock& clock_;
  Settings& cfg_;
  const std::atomic<bool>& capturing_;
  DictationLinks links_;
  // Stopped dictations land in the order they stopped: the next turn to give and the turn
  // landing now, guarded by land_mu_; a deferred relaunch "show" waits for both to meet.
  std::mutex land_mu_;
  std::condition_variable land_cv_;
  std::uint64_t land_next_ = 0, land_serving_ = 0;
  bool show_deferred_ = false;  // guarded by land_mu_
  // Stops begun and not yet landed; running text is typed only while none is.
  std::atomic<int> landings_{0};
  // The dictation threads use everything above: declared last, so they are joined first.
  ThreadGroup threads_;
};

}  // namespace tovalen
