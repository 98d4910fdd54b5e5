#pragma once
// A recording keyboard: key states set by the test, every sent combo journaled, failures on
// request. Thread-safe: the code under test polls and sends from its own threads.
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/key_names.h"
#include "platform/keyboard.h"
#include "tests/fakes/fake_journal.h"

namespace tovalen {

class FakeKeyboard : public Keyboard {
 public:
  explicit FakeKeyboard(std::shared_ptr<Journal> journal = std::make_shared<Journal>())
      : journal(std::move(journal)) {}

  std::shared_ptr<Journal> journal;

  // ---- set by the test ----
  void press(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    down_.insert(canonical_key_name(name));
  }
  void release(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    down_.erase(canonical_key_name(name));
  }
  // Presses or releases every "+"-part of a combo.
  void press_combo(const std::string& combo) { for_parts(combo, true); }
  void release_combo(const std::string& combo) { for_parts(combo, false); }
  void release_all() {
    std::lock_guard<std::mutex> lock(mu_);
    down_.clear();
  }
  // Names is_down cannot resolve, besides those outside the key vocabulary (which never do).
  void make_unknown(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    unknown_.insert(name);
  }
  // send() throws KeyboardError from the n-th call on (0: the next call).
  void fail_sends_after(int n) {
    std::lock_guard<std::mutex> lock(mu_);
    fail_after_ = n;
  }
  void queue_combo(std::string combo) {
    std::lock_guard<std::mutex> lock(mu_);
    combos_.push_back(std::move(combo));
  }
  bool hotkey_free = true;
  // Called with each combo before it is recorded as sent (set before the code under test runs).
  std::function<void(const std::string&)> on_send;
  // Called with each name asked about, before it is answered (set before the code under test
  // runs).
  std::function<void(const std::string&)> on_query;
  // What focused_app answers.
  void focus(std::vector<std::string> app) {
    std::lock_guard<std::mutex> lock(mu_);
    app_ = std::move(app);
  }

  // What focus_is_ours answers: true while our own window has the focus.
  void focus_ours(bool ours) {
    std::lock_guard<std::mutex> lock(mu_);
    ours_ = ours;
  }

  // ---- read by the test ----
  std::vector<std::string> sent() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }
  int queries() const {
    std::lock_guard<std::mutex> lock(mu_);
    return queries_;
  }
  // Looks at the whole keyboard taken so far.
  int snapshots() const {
    std::lock_guard<std::mutex> lock(mu_);
    return snapshots_;
  }
  // Times the caller said it would not ask for a while.
  int rests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return rests_;
  }
  // Texts handed to type_text, in order.
  std::vector<std::string> typed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return typed_;
  }
  // The names asked about, in order.
  std::vector<std::string> asked() const {
    std::lock_guard<std::mutex> lock(mu_);
    return asked_;
  }
  void clear_asked() {
    std::lock_guard<std::mutex> lock(mu_);
    asked_.clear();
    queries_ = 0;
    snapshots_ = 0;
  }

  // ---- Keyboard ----
  bool is_down(const std::string& name) override { return ask(name, nullptr); }
  // Keys as they are now; each name asked about is counted and recorded as is_down does.
  std::unique_ptr<KeySnapshot> snapshot() override {
    std::set<std::string> down;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++snapshots_;
      down = down_;
    }
    return std::make_unique<Snapshot>(*this, std::move(down));
  }
  void stop_watching() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++rests_;
  }
  void type_text(const std::string& text) override {
    if (on_send) on_send("type " + text);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (fail_after_ >= 0 && fail_after_-- == 0) {
        fail_after_ = 0;
        throw KeyboardError("typing failed");
      }
      typed_.push_back(text);
    }
    journal->add("type " + text);
  }
  std::vector<std::string> focused_app() override {
    std::lock_guard<std::mutex> lock(mu_);
    return app_;
  }
  bool focus_is_ours() override {
    std::lock_guard<std::mutex> lock(mu_);
    return ours_;
  }
  void send(const std::string& combo) override {
    if (on_send) on_send(combo);
    for (const std::string& part : split_combo(combo))
      if (canonical_key_name(part).empty()) throw KeyboardError("unknown key name: " + part);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (fail_after_ >= 0 && fail_after_-- == 0) {
        fail_after_ = 0;
        throw KeyboardError("send failed: " + combo);
      }
      sent_.push_back(combo);
    }
    journal->add("key " + combo);
  }
  std::string wait_combo() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (combos_.empty()) throw KeyboardError("no combination queued");
    std::string c = combos_.front();
    combos_.erase(combos_.begin());
    return c;
  }
  bool try_hotkey(const std::vector<std::string>& modifiers, const std::string& key) override {
    const std::string k = canonical_key_name(key);
    if (k.empty() || is_modifier_key(k)) throw KeyboardError("no hot key for " + key);
    for (const std::string& m : modifiers)
      if (!is_modifier_key(canonical_key_name(m))) throw KeyboardError("no modifier " + m);
    return hotkey_free;
  }

 private:
  class Snapshot : public KeySnapshot {
   public:
    Snapshot(FakeKeyboard& kb, std::set<std::string> down) : kb_(kb), down_(std::move(down)) {}
    bool is_down(const std::string& name) const override { return kb_.ask(name, &down_); }

   private:
    FakeKeyboard& kb_;
    std::set<std::string> down_;
  };

  // Counts and records the question; answers from `at` (a snapshot's keys) or the keys now.
  bool ask(const std::string& name, const std::set<std::string>* at) {
    if (on_query) on_query(name);
    std::lock_guard<std::mutex> lock(mu_);
    ++queries_;
    asked_.push_back(name);
    const std::string key = canonical_key_name(name);
    if (key.empty() || unknown_.count(name)) throw KeyboardError("unknown key name: " + name);
    return (at ? *at : down_).count(key) > 0;
  }

  void for_parts(const std::string& combo, bool down) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const std::string& part : split_combo(combo)) {
      if (part.empty()) continue;
      if (down)
        down_.insert(canonical_key_name(part));
      else
        down_.erase(canonical_key_name(part));
    }
  }

  mutable std::mutex mu_;
  std::set<std::string> down_, unknown_;
  std::vector<std::string> sent_, asked_, combos_, typed_, app_;
  int queries_ = 0;
  int snapshots_ = 0;
  int rests_ = 0;
  int fail_after_ = -1;
  bool ours_ = false;
};

}  // namespace tovalen
