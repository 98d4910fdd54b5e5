#pragma once
// The facilities the core uses, bundled. Each is made on first use through its factory, so
// that start-up pays only for what it needs (the listener brings up keyboard, clipboard and
// audio when it begins). Unit tests put fakes in; the program takes make_platform().
#include <functional>
#include <memory>

namespace tovalen {

class WebView;
class TrayIcon;
class OverlayWindow;
class Keyboard;
class Clipboard;
class AudioInput;
class SingleInstance;
class SecretBox;
class SystemInfo;
class Shell;
class HttpClient;
class RelaunchChannel;
class WebSocketClient;
class CodeSigning;
class Launcher;
class StartAtLogin;
class Clock;

struct Platform {
  std::function<std::shared_ptr<WebView>()> webview;
  std::function<std::shared_ptr<TrayIcon>()> tray_icon;
  std::function<std::shared_ptr<OverlayWindow>()> overlay_window;
  std::function<std::shared_ptr<Keyboard>()> keyboard;
  std::function<std::shared_ptr<Clipboard>()> clipboard;
  std::function<std::shared_ptr<AudioInput>()> audio_input;
  std::function<std::shared_ptr<SingleInstance>()> single_instance;
  std::function<std::shared_ptr<SecretBox>()> secret_box;
  std::function<std::shared_ptr<SystemInfo>()> system_info;
  std::function<std::shared_ptr<Shell>()> shell;
  std::function<std::shared_ptr<HttpClient>()> http_client;
  std::function<std::shared_ptr<RelaunchChannel>()> relaunch_channel;
  std::function<std::shared_ptr<WebSocketClient>()> websocket_client;
  std::function<std::shared_ptr<CodeSigning>()> code_signing;
  std::function<std::shared_ptr<Launcher>()> launcher;
  std::function<std::shared_ptr<StartAtLogin>()> start_at_login;
  // Time and pauses of the core; empty: the real clock.
  std::function<std::shared_ptr<Clock>()> clock;
};

// The real facilities of this operating system.
Platform make_platform();

}  // namespace tovalen
