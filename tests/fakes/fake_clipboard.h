#pragma once
// A recording clipboard holding a whole snapshot (text, image, ...). Text lives under the
// format "UTF8_STRING". Every call is journaled; reads can be made to fail.
#include <memory>
#include <mutex>
#include <string>

#include "platform/clipboard.h"
#include "tests/fakes/fake_journal.h"

namespace tovalen {

class FakeClipboard : public Clipboard {
 public:
  static constexpr const char* TEXT = "UTF8_STRING";

  explicit FakeClipboard(std::shared_ptr<Journal> journal = std::make_shared<Journal>())
      : journal(std::move(journal)) {}

  std::shared_ptr<Journal> journal;

  // ---- set by the test (not journaled: the user's own actions) ----
  void set_text(const std::string& text) { set({{{TEXT, text}}}); }
  void set(ClipboardSnapshot snap) {
    std::lock_guard<std::mutex> lock(mu_);
    content_ = std::move(snap);
  }
  void fail_reads(bool fail) {
    std::lock_guard<std::mutex> lock(mu_);
    fail_reads_ = fail;
  }
  void fail_writes(bool fail) {
    std::lock_guard<std::mutex> lock(mu_);
    fail_writes_ = fail;
  }
  // The clipboard holds more than a snapshot may take: save() answers an incomplete one.
  void oversize(bool over) {
    std::lock_guard<std::mutex> lock(mu_);
    oversize_ = over;
  }
  // What hand_over answers.
  HandOver hand_over_answer = HandOver::kept;
  ClipboardSnapshot content() const {
    std::lock_guard<std::mutex> lock(mu_);
    return content_;
  }

  // ---- Clipboard ----
  std::string read_text() override {
    journal->add("clip.read");
    std::lock_guard<std::mutex> lock(mu_);
    if (fail_reads_) throw ClipboardError("clipboard read timed out");
    for (const auto& [format, bytes] : content_.items)
      if (format == TEXT) return bytes;
    throw ClipboardError("clipboard holds no text");
  }
  void write_text(const std::string& text) override {
    journal->add("clip.write " + text);
    std::lock_guard<std::mutex> lock(mu_);
    if (fail_writes_) throw ClipboardError("clipboard write failed");
    content_ = {{{TEXT, text}}};
  }
  ClipboardSnapshot save() override {
    journal->add("clip.save");
    std::lock_guard<std::mutex> lock(mu_);
    if (oversize_) return ClipboardSnapshot{{}, false};
    return fail_reads_ ? ClipboardSnapshot{} : content_;
  }
  HandOver hand_over() override {
    journal->add("clip.hand_over");
    return hand_over_answer;
  }
  void restore(const ClipboardSnapshot& snap) override {
    journal->add("clip.restore");
    std::lock_guard<std::mutex> lock(mu_);
    if (fail_writes_) throw ClipboardError("clipboard write failed");
    content_ = snap;
  }

 private:
  mutable std::mutex mu_;
  ClipboardSnapshot content_;
  bool fail_reads_ = false;
  bool fail_writes_ = false;
  bool oversize_ = false;
};

}  // namespace tovalen
