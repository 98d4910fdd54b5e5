// What the dictation run tells the history, and the retries of what failed. A retried text is
// never typed: the focus has long moved on. It goes to the history, the page and the tray.
#include <algorithm>
#include <chrono>
#include <exception>

#include "app/api.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/threads.h"
#include "dictation/cleaning.h"
#include "history/history_retry.h"
#include "history/history_store.h"
#include "platform/tray_icon.h"
#include "speech/audio.h"

namespace tovalen {

namespace {

constexpr const char* NOTE_TITLE = "Tovalen";
// "די היסטאָריע קען נישט ווערן געשריבן; די אויפֿנאַמע בלײַבט נאָר ביז מע מאַכט צו Tovalen: "
constexpr const char* NOTE_NO_HISTORY =
    "\u05d3\u05d9 \u05d4\u05d9\u05e1\u05d8\u05d0\u05b8\u05e8\u05d9\u05e2 \u05e7\u05e2\u05df "
    "\u05e0\u05d9\u05e9\u05d8 \u05d5\u05d5\u05e2\u05e8\u05df "
    "\u05d2\u05e2\u05e9\u05e8\u05d9\u05d1\u05df; "
    "\u05d3\u05d9 \u05d0\u05d5\u05d9\u05e4\u05bf\u05e0\u05d0\u05b7\u05de\u05e2 "
    "\u05d1\u05dc\u05f2\u05b7\u05d1\u05d8 \u05e0\u05d0\u05b8\u05e8 \u05d1\u05d9\u05d6 "
    "\u05de\u05e2 \u05de\u05d0\u05b7\u05db\u05d8 \u05e6\u05d5 Tovalen: ";
// "דער טעקסט איז גרייט — קאָפּירט אים אין דער היסטאָריע"
constexpr const char* NOTE_READY =
    "\u05d3\u05e2\u05e8 \u05d8\u05e2\u05e7\u05e1\u05d8 \u05d0\u05d9\u05d6 "
    "\u05d2\u05e8\u05d9\u05d9\u05d8 \u2014 \u05e7\u05d0\u05b8\u05e4\u05bc\u05d9\u05e8\u05d8 "
    "\u05d0\u05d9\u05dd \u05d0\u05d9\u05df \u05d3\u05e2\u05e8 "
    "\u05d4\u05d9\u05e1\u05d8\u05d0\u05b8\u05e8\u05d9\u05e2";
// Longest single wait of the retry thread, so that a change it is not woken for (a clock moved
// by a test) is still noticed.
constexpr std::chrono::milliseconds MAX_WAIT{1000};

std::int64_t system_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool Api::_history_sync_owner() {
  const std::string owner = history_owner_of(cfg.account());
  const bool changed = history->owner() != owner;
  if (changed) {
    history->set_owner(owner);
    _history_wake_retry();  // the account's own failed dictations are tried again
  }
  return changed;
}

bool Api::_history_enabled() {
  const Json v = cfg.get(HISTORY_SETTING);
  return !v.is_boolean() || v.get<bool>();
}

void Api::_history_rec_started() {
  rec.start_ms = wall_ms ? wall_ms() : system_ms();
}

std::string Api::_history_begin(const std::string& lang, const std::string& wav,
                                std::size_t samples) {
  try {
    _history_sync_owner();
    history->set_keep_texts(_history_enabled());
    return history->begin(lang, rec.start_ms, static_cast<double>(samples) / SAMPLE_RATE, wav,
                          wall_ms());
  } catch (const std::exception& e) {
    log(std::string("history: cannot keep the audio: ") + e.what());
    return "";
  }
}

void Api::_history_landed(const std::string& id, const std::string& text) {
  if (id.empty()) return;
  try {
    history->set_keep_texts(_history_enabled());
    history->landed(id, text, wall_ms());
  } catch (const std::exception& e) {
    log(std::string("history: ") + e.what());
  }
}

void Api::_history_failed(const std::string& id, const std::string& error) {
  if (id.empty()) return;
  try {
    history->failed(id, error, wall_ms(), _retry_policy());
  } catch (const std::exception& e) {
    log(std::string("history: ") + e.what());
  }
  _history_wake_retry();
}

void Api::_history_forget(const std::string& id) {
  if (id.empty()) return;
  try {
    history->forget(id);
  } catch (...) {
  }
}

void Api::_history_disk_error(const std::string& why) {
  log("history: cannot write the history folder (" + why +
      "); unwritten dictations stay in memory until the program ends");
  try {
    if (auto t = tray) t->notify(NOTE_NO_HISTORY + why, NOTE_TITLE);
  } catch (...) {
  }
}

void Api::_history_recover() {
  _history_sync_owner();
  try {
    const auto ids = history->recover(wall_ms());
    if (!ids.empty())
      log("history: " + std::to_string(ids.size()) + " dictation(s) left unfinished -> retry");
  } catch (const std::exception& e) {
    log(std::string("history: ") + e.what());
  }
  _history_wake_retry();
}

void Api::_push_history() {
  page.history();
}

Json Api::_history_retry_one(const std::string& id) {
  HistoryRetryLoop& loop = *_history_loop;
  {
    std::lock_guard<std::mutex> lock(loop.mu);
    if (!loop.busy.insert(id).second) return Json{{"ok", false}, {"error", "retry under way"}};
  }
  struct Release {
    HistoryRetryLoop& loop;
    const std::string& id;
    ~Release() {
      std::lock_guard<std::mutex> lock(loop.mu);
      loop.busy.erase(id);
    }
  } release{loop, id};

  auto r = history->get(id);
  if (!r) return Json{{"ok", false}, {"error", "no such dictation"}};
  if (r->state != HistoryState::failed)
    return Json{{"ok", false}, {"error", "dictation is not a failed one"}};
  auto wav = history->audio(id);
  if (!wav) return Json{{"ok", false}, {"error", "the dictation's audio is gone"}};
  std::string text;
  try {
    text = clean_script_mix(transcriber.transcribe_wav(*wav, r->language));
  } catch (const std::exception& e) {
    history->failed(id, e.what(), wall_ms(), _retry_policy());
    log("history: retry failed: " + std::string(e.what()));
    return Json{{"ok", false}, {"error", e.what()}};
  }
  history->set_keep_texts(_history_enabled());
  history->landed(id, text, wall_ms());
  log("history: retried dictation transcribed");
  if (!text.empty()) {
    try {
      // A click on it puts the text on the clipboard, as the page's copy button does.
      if (auto t = _notifier())
        t->notify_clickable(NOTE_READY, NOTE_TITLE, [this, id] {
          const Json copied = history_copy(Json(id));
          if (!copied.value("ok", false))
            log("history: copy from the notification failed: " + copied.value("error", ""));
        });
    } catch (...) {
    }
  }
  return Json{{"ok", true}, {"text", text}};
}

void Api::_history_wake_retry() {
  HistoryRetryLoop& loop = *_history_loop;
  loop.thread.wake();
  {
    std::lock_guard<std::mutex> lock(loop.mu);
    if (loop.running) return;
    loop.running = true;
  }
  auto not_running = [&loop] {
    std::lock_guard<std::mutex> lock(loop.mu);
    loop.running = false;
  };
  bool started = false;
  try {
    started = loop.thread.start("history-retry", [this, &loop, not_running] {
      struct Done {
        const decltype(not_running)& f;
        ~Done() { f(); }
      } done{not_running};
      for (;;) {
        // Due times and the give-up are on the store's monotonic clock: a moved wall clock
        // neither freezes nor hurries a retry.
        const auto next = history->next_retry(_retry_policy());
        if (loop.thread.stopping() || !next) return;
        if (next->wait_ms > 0) {
          // A wake ends the wait at once: the next look may find an earlier due time.
          const auto wait = std::min<std::chrono::milliseconds>(
              std::chrono::milliseconds(next->wait_ms), MAX_WAIT);
          if (loop.thread.wait(clock(), std::chrono::duration<double>(wait).count()) ==
              ThreadGroup::WaitEnd::stopped)
            return;
          continue;
        }
        try {
          _history_retry_one(next->id);
        } catch (const std::exception& e) {
          log(std::string("history: retry: ") + e.what());
        }
      }
    });
  } catch (...) {
    not_running();  // no thread
    throw;
  }
  if (!started) not_running();  // the program object is going
}

void Api::_set_retry_policy(const RetryPolicy& policy) {
  std::lock_guard<std::mutex> lock(_history_loop->mu);
  _history_loop->policy = policy;
}

RetryPolicy Api::_retry_policy() {
  std::lock_guard<std::mutex> lock(_history_loop->mu);
  return _history_loop->policy;
}

void Api::_history_stop_retry() {
  if (!_history_loop) return;
  _history_loop->thread.stop();
  _history_loop->thread.join();
}

}  // namespace tovalen
