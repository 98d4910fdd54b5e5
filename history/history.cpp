// The history's construction and end, and what it follows of the settings: the signed-in
// account whose records are shown, and the keep-texts switch.
#include "history/history.h"

#include <chrono>
#include <utility>

#include "base/log.h"
#include "bridge/page.h"
#include "config/settings.h"
#include "history/history_store.h"
#include "platform/tray_icon.h"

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

std::int64_t system_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

History::History(std::unique_ptr<HistoryStore> store, Transcriber& transcriber, Page& page,
                 Settings& cfg, Clock& clock, std::function<Clipboard&()> clipboard,
                 HistoryNotes notes, std::function<std::int64_t()> wall_ms)
    : wall_ms(wall_ms ? std::move(wall_ms) : system_ms),
      store_(std::move(store)),
      transcriber_(transcriber),
      page_(page),
      cfg_(cfg),
      clock_(clock),
      clipboard_(std::move(clipboard)),
      notes_(std::move(notes)) {
  store_->set_on_disk_error([this](const std::string& why) { disk_error(why); });
  store_->load();
  // Records of no one (older files) become the signed-in account's.
  store_->set_owner(history_owner_of(cfg_.account()));
  store_->set_on_change([this] { page_.history(); });
}

History::~History() {
  retry_thread_.stop();
  retry_thread_.join();
}

bool History::sync_owner() {
  const std::string owner = history_owner_of(cfg_.account());
  const bool changed = store_->owner() != owner;
  if (changed) {
    store_->set_owner(owner);
    wake_retry();  // the account's own failed dictations are tried again
  }
  return changed;
}

bool History::enabled() const {
  const Json v = cfg_.get(HISTORY_SETTING);
  return !v.is_boolean() || v.get<bool>();
}

void History::disk_error(const std::string& why) {
  log("history: cannot write the history folder (" + why +
      "); unwritten dictations stay in memory until the program ends");
  try {
    if (auto t = notes_.tray ? notes_.tray() : nullptr)
      t->notify(NOTE_NO_HISTORY + why, NOTE_TITLE);
  } catch (...) {
  }
}

}  // namespace tovalen
