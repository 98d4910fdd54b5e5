#include "base/clock.h"
#include "platform/audio_input.h"
#include "platform/clipboard.h"
#include "platform/code_signing.h"
#include "platform/http_client.h"
#include "platform/keyboard.h"
#include "platform/launcher.h"
#include "platform/overlay_window.h"
#include "platform/platform.h"
#include "platform/relaunch_channel.h"
#include "platform/secret_box.h"
#include "platform/shell.h"
#include "platform/single_instance.h"
#include "platform/start_at_login.h"
#include "platform/system_info.h"
#include "platform/tray_icon.h"
#include "platform/websocket_client.h"
#include "platform/webview.h"

namespace tovalen {

Platform make_platform() {
  Platform p;
  p.webview = [] { return make_webview(); };
  p.tray_icon = [] { return make_tray_icon(); };
  p.overlay_window = [] { return make_overlay_window(); };
  p.keyboard = [] { return make_keyboard(); };
  p.clipboard = [] { return make_clipboard(); };
  p.audio_input = [] { return make_audio_input(); };
  p.single_instance = [] { return make_single_instance(); };
  p.secret_box = [] { return make_secret_box(); };
  p.system_info = [] { return make_system_info(); };
  p.shell = [] { return make_shell(); };
  p.http_client = [] { return make_http_client(); };
  p.relaunch_channel = [] { return make_relaunch_channel(); };
  p.websocket_client = [] { return make_websocket_client(); };
  p.code_signing = [] { return make_code_signing(); };
  p.launcher = [] { return make_launcher(); };
  p.start_at_login = [] { return make_start_at_login(); };
  p.clock = [] { return make_real_clock(); };
  return p;
}

}  // namespace tovalen
