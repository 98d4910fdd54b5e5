// The background retry of failed dictations: one thread at most, started when a failure is
// kept, ended when nothing is left to try or the history goes. A retried text is never typed:
// the focus has long moved on. It goes to the history, the page and the tray.
#include <algorithm>
#include <chrono>
#include <exception>

#include "base/clock.h"
#include "base/log.h"
#include "dictation/cleaning.h"
#include "history/history.h"
#include "history/history_store.h"
#include "platform/tray_icon.h"
#include "speech/transcriber.h"

namespace tovalen {

namespace {

constexpr const char* NOTE_TITLE = "Tovalen";
// "דער טעקסט איז גרייט — קאָפּירט אים אין דער היסטאָריע"
constexpr const char* NOTE_READY =
    "\u05d3\u05e2\u05e8 \u05d8\u05e2\u05e7\u05e1\u05d8 \u05d0\u05d9\u05d6 "
    "\u05d2\u05e8\u05d9\u05d9\u05d8 \u2014 \u05e7\u05d0\u05b8\u05e4\u05bc\u05d9\u05e8\u05d8 "
    "\u05d0\u05d9\u05dd \u05d0\u05d9\u05df \u05d3\u05e2\u05e8 "
    "\u05d4\u05d9\u05e1\u05d8\u05d0\u05b8\u05e8\u05d9\u05e2";
// Longest single wait of the retry thread, so that a change it is not woken for (a clock moved
// by a test) is still noticed.
constexpr std::chrono::milliseconds MAX_WAIT{1000};

}  // namespace

void History::recover() {
  sync_owner();
  try {
    const auto ids = store_->recover(wall_ms());
    if (!ids.empty())
      log("history: " + std::to_string(ids.size()) + " dictation(s) left unfinished -> retry");
  } catch (const std::exception& e) {
    log(std::string("history: ") + e.what());
  }
  wake_retry();
}

Json History::retry_one(const std::string& id) {
  {
    std::lock_guard<std::mutex> lock(retry_mu_);
    if (!busy_.insert(id).second) return Json{{"ok", false}, {"error", "retry under way"}};
  }
  struct Release {
    History& history;
    const std::string& id;
    ~Release() {
      std::lock_guard<std::mutex> lock(history.retry_mu_);
      history.busy_.erase(id);
    }
  } release{*this, id};

  auto r = store_->get(id);
  if (!r) return Json{{"ok", false}, {"error", "no such dictation"}};
  if (r->state != HistoryState::failed)
    return Json{{"ok", false}, {"error", "dictation is not a failed one"}};
  auto wav = store_->audio(id);
  if (!wav) return Json{{"ok", false}, {"error", "the dictation's audio is gone"}};
  std::string text;
  try {
    text = clean_script_mix(transcriber_.transcribe_wav(*wav, r->language));
  } catch (const std::exception& e) {
    store_->failed(id, e.what(), wall_ms(), retry_policy());
    log("history: retry failed: " + std::string(e.what()));
    return Json{{"ok", false}, {"error", e.what()}};
  }
  store_->set_keep_texts(enabled());
  store_->landed(id, text, wall_ms());
  log("history: retried dictation transcribed");
  if (!text.empty()) {
    try {
      // A click on it puts the text on the clipboard, as the page's copy button does.
      if (auto t = notes_.notifier ? notes_.notifier() : nullptr)
        t->notify_clickable(NOTE_READY, NOTE_TITLE, [this, id] {
          const Json copied = copy(Json(id));
          if (!copied.value("ok", false))
            log("history: copy from the notification failed: " + copied.value("error", ""));
        });
    } catch (...) {
    }
  }
  return Json{{"ok", true}, {"text", text}};
}

void History::wake_retry() {
  retry_thread_.wake();
  {
    std::lock_guard<std::mutex> lock(retry_mu_);
    if (running_) return;
    running_ = true;
  }
  auto not_running = [this] {
    std::lock_guard<std::mutex> lock(retry_mu_);
    running_ = false;
  };
  bool started = false;
  try {
    started = retry_thread_.start("history-retry", [this, not_running] {
      struct Done {
        const decltype(not_running)& f;
        ~Done() { f(); }
      } done{not_running};
      retry_loop();
    });
  } catch (...) {
    not_running();  // no thread
    throw;
  }
  if (!started) not_running();  // the history is going
}

void History::retry_loop() {
  for (;;) {
    // Due times and the give-up are on the store's monotonic clock: a moved wall clock neither
    // freezes nor hurries a retry.
    const auto next = store_->next_retry(retry_policy());
    if (retry_thread_.stopping() || !next) return;
    if (next->wait_ms > 0) {
      // A wake ends the wait at once: the next look may find an earlier due time.
      const auto wait =
          std::min<std::chrono::milliseconds>(std::chrono::milliseconds(next->wait_ms), MAX_WAIT);
      if (retry_thread_.wait(clock_, std::chrono::duration<double>(wait).count()) ==
          ThreadGroup::WaitEnd::stopped)
        return;
      continue;
    }
    try {
      retry_one(next->id);
    } catch (const std::exception& e) {
      log(std::string("history: retry: ") + e.what());
    }
  }
}

void History::set_retry_policy(const RetryPolicy& policy) {
  std::lock_guard<std::mutex> lock(retry_mu_);
  policy_ = policy;
}

RetryPolicy History::retry_policy() const {
  std::lock_guard<std::mutex> lock(retry_mu_);
  return policy_;
}

bool History::retrying() const {
  std::lock_guard<std::mutex> lock(retry_mu_);
  return running_;
}

}  // namespace tovalen
