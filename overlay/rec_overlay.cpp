#include "overlay/rec_overlay.h"

#include <exception>
#include <stdexcept>

#include "base/log.h"
#include "base/threads.h"
#include "platform/overlay_window.h"

namespace tovalen {

namespace {

constexpr int BAR_WIDTH = 300;
constexpr int BAR_HEIGHT = 46;
constexpr int BAR_BOTTOM_GAP = 72;  // bottom edge above the screen's bottom
constexpr int TICK_MS = 450;

struct Labels {
  std::string rec, work, no_mic;
};
// Yiddish recording label: alef followed by the combining kamatz, not the precomposed letter.
const Labels YI{
    "\u05e8\u05e2\u05e7\u05d0\u05b8\u05e8\u05d3\u05d9\u05e8\u05d8",
    "\u05e9\u05e8\u05d9\u05d9\u05d1\u05d8 \u05d0\u05d5\u05d9\u05e1\u2026",
    // "קיין מיקראָפֿאָן"
    "\u05e7\u05d9\u05d9\u05df \u05de\u05d9\u05e7\u05e8\u05d0\u05b8\u05e4\u05bf\u05d0\u05b8\u05df"};
const Labels HE{"\u05de\u05e7\u05dc\u05d9\u05d8", "\u05de\u05ea\u05de\u05dc\u05dc\u2026",
                "\u05d0\u05d9\u05df \u05de\u05d9\u05e7\u05e8\u05d5\u05e4\u05d5\u05df"};
const Labels EN{"Recording", "Transcribing\u2026", "No microphone"};

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const Labels& labels_of(const std::string& lang) {
  if (lang == "he") return HE;
  if (lang == "en") return EN;
  return YI;
}

}  // namespace

const std::string& rec_label(const std::string& lang) {
  return labels_of(lang).rec;
}
const std::string& work_label(const std::string& lang) {
  return labels_of(lang).work;
}
const std::string& no_mic_label(const std::string& lang) {
  return labels_of(lang).no_mic;
}

RecOverlay::RecOverlay(std::function<std::shared_ptr<OverlayWindow>()> make_window)
    : make_window_(std::move(make_window)), _label(&YI.rec) {}

namespace {
// Thrown from a tick to leave the window's loop when the overlay is being destroyed.
struct Stopping {};
}  // namespace

RecOverlay::~RecOverlay() {
  stop_.store(true);
  wake();
  thread_.join();
}

void RecOverlay::wake() {
  std::lock_guard<std::mutex> lock(win_mu_);
  if (win_) win_->resume();
}

void RecOverlay::start() {
  if (_started.exchange(true)) return;
  thread_.start("overlay", [this] { run_thread(); });
}

void RecOverlay::show(const std::string& lang) {
  _label.store(&rec_label(lang));
  hide_at_ms_.store(0);
  _want.store(true);
  wake();
}

void RecOverlay::working(const std::string& lang) {
  _label.store(&work_label(lang));
  hide_at_ms_.store(0);
  _want.store(true);
  wake();
}

void RecOverlay::hide() {
  _want.store(false);
  hide_at_ms_.store(0);
}

void RecOverlay::flash(const std::string& label, std::chrono::milliseconds span) {
  _label.store(&label);
  hide_at_ms_.store(steady_ms() + span.count());
  _want.store(true);
  wake();
}

bool RecOverlay::wanted() const {
  if (!_want.load()) return false;
  const std::int64_t until = hide_at_ms_.load();
  return until == 0 || steady_ms() < until;
}

void RecOverlay::run_thread() {
  try {
    if (!make_window_) throw std::runtime_error("no overlay facility");
    std::shared_ptr<OverlayWindow> win = make_window_();
    if (!win) throw std::runtime_error("no overlay facility");
    const ScreenSize screen = win->primary_screen();
    try {
      win->create((screen.width - BAR_WIDTH) / 2, screen.height - BAR_HEIGHT - BAR_BOTTOM_GAP,
                  BAR_WIDTH, BAR_HEIGHT);
    } catch (const std::exception&) {
      log("overlay: CreateWindow failed");
      return;
    }
    win->set_visible(false);
    log("overlay: native window ready");
    {
      std::lock_guard<std::mutex> lock(win_mu_);
      win_ = win;
    }
    struct Unpublish {
      RecOverlay& o;
      ~Unpublish() {
        std::lock_guard<std::mutex> lock(o.win_mu_);
        o.win_.reset();
      }
    } unpublish{*this};
    bool dot_on = true;  // the blink phase starts "on" and is never reset
    // A tick that hides the bar is the last until a show: a hidden bar costs no wake-ups.
    win->run(TICK_MS, [&] {
      if (stop_.load()) throw Stopping{};
      if (!wanted()) {
        win->set_visible(false);
        return false;
      }
      win->set_visible(true);
      dot_on = !dot_on;
      win->paint(dot_on, *_label.load());
      return true;
    });
  } catch (const Stopping&) {
  } catch (const std::exception& e) {
    log(std::string("overlay: ") + e.what());
  }
}

}  // namespace tovalen
