#pragma once
// Where a dictation shows how it goes: the bar at the bottom of the screen and the tray icon's
// title move together, and a start without a microphone also gets a notification. Every call
// swallows its failures: nothing the bar or the tray does stops a dictation.
#include <memory>
#include <string>

namespace tovalen {

class RecOverlay;
class TrayIcon;

class Indicator {
 public:
  // `tray` and `notifier` are the owner's slots, read at every call (they are filled once the
  // tray has started); notifications go to the tray icon, else to the notifier.
  Indicator(RecOverlay& bar, const std::shared_ptr<TrayIcon>& tray,
            const std::shared_ptr<TrayIcon>& notifier)
      : bar_(bar), tray_(tray), notifier_(notifier) {}

  // Recording in `lang`: the bar with its recording label, the tray title with a red circle.
  void recording(const std::string& lang);
  // Transcribing: the bar's transcribing look, the tray title with an hourglass.
  void transcribing(const std::string& lang);
  // Nothing under way: the bar hidden, the tray title the program's name.
  void idle();
  // A start that found no microphone: the bar says so for a moment, and a notification.
  void no_microphone(const std::string& lang);

 private:
  void set_title(const std::string& title);
  RecOverlay& bar_;
  const std::shared_ptr<TrayIcon>& tray_;
  const std::shared_ptr<TrayIcon>& notifier_;
};

}  // namespace tovalen
