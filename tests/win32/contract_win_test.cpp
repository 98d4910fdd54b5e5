// The Win32 clipboard, keyboard, HTTP, WebSocket and code-signing facilities held to the
// facilities' contracts under Wine (the fakes and the X11 and Linux ones run the same bodies),
// against the local backend's services that scripts/test-windows starts on Linux: the client
// test routes of win32_test_peer (TOVALEN_TEST_PEER_PORT) and the realtime service of
// tovalen-backend (TOVALEN_TEST_BACKEND_PORT).
//
// Wine reports key state only while one of its own windows has the focus: the keyboard's backend
// keeps a focused window of its own. WinHTTP sends no pings of its own, so a quiet WebSocket peer
// is lost once no message has come for lost_after; Wine neither ends a waiting receive when its
// handle is closed nor bounds it by the receive limit: the caller still learns of the loss and
// the close in time, while the connection's thread waits on until the peer goes.
#include <winsock2.h>
// After winsock2.h, which must come first.
#include <windows.h>

#include <chrono>
#include <thread>

#include "base/path_utf8.h"
#include "platform/system_info.h"
#include "tests/contract/clipboard_contract.h"
#include "tests/contract/code_signing_contract.h"
#include "tests/contract/http_client_contract.h"
#include "tests/contract/keyboard_contract.h"
#include "tests/contract/websocket_client_contract.h"
#include "tests/support/eventually.h"
#include "tests/win32/support/edit_window.h"
#include "tests/win32/support/stage_paths.h"
#include "tests/win32/support/win_free_port.h"
#include "tests/win32/support/winsock_ws_peer.h"

namespace tovalen::contract {
namespace {

constexpr auto FOCUS_SETTLE = std::chrono::seconds(1);

struct WinClipboardBackend {
  std::shared_ptr<Clipboard> clip = make_clipboard();
  std::shared_ptr<Clipboard> clipboard() { return clip; }
};

// The contract's key names as the virtual keys a user's keyboard sends.
WORD vk_of_contract_name(const std::string& name) {
  if (name == "ctrl") return VK_LCONTROL;
  if (name == "alt") return VK_LMENU;
  if (name == "shift") return VK_LSHIFT;
  return name.size() == 1 ? static_cast<WORD>(std::toupper(name[0])) : 0;
}

void press(const std::string& name, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk_of_contract_name(name);
  ASSERT_NE(in.ki.wVk, 0) << name;
  in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  ASSERT_EQ(SendInput(1, &in, sizeof in), 1u);
}

struct WinKeyboardBackend {
  // Wine takes the key state from the X server's keymap at every focus-in, which drops the keys
  // SendInput holds; the focus-in that the previous test's closing window causes comes a moment
  // after the field took the focus. Keys are held only once that has passed.
  WinKeyboardBackend() {
    EXPECT_TRUE(field.take_focus());
    std::this_thread::sleep_for(FOCUS_SETTLE);
    EXPECT_TRUE(field.take_focus());
  }
  ~WinKeyboardBackend() {
    for (const char* name : {"ctrl", "alt", "shift"}) press(name, false);
  }
  test::EditWindow field;
  std::shared_ptr<Keyboard> kb = make_keyboard();
  std::shared_ptr<Keyboard> keyboard() { return kb; }
  void hold(const std::string& name) { press(name, true); }
  void let_go(const std::string& name) { press(name, false); }
};

// A port the test stage names in the environment.
std::string stage_port(const char* variable) {
  auto port = make_system_info()->env(variable);
  if (!port || port->empty())
    throw std::runtime_error(std::string("the test stage sets ") + variable);
  return *port;
}

std::string peer_address() {
  return "http://127.0.0.1:" + stage_port("TOVALEN_TEST_PEER_PORT");
}

// The peer's TLS port whose certificate no store trusts, as the peer names it.
std::uint16_t peer_untrusted_tls_port() {
  HttpRequest r;
  r.method = "GET";
  r.url = peer_address() + "/untrusted-tls-port";
  const HttpResponse res = make_http_client()->request(r);
  if (res.status != 200) throw std::runtime_error("the peer names no TLS port: " + res.body);
  return static_cast<std::uint16_t>(std::stoul(res.body));
}

struct WinHttpBackend {
  static constexpr bool WINE = true;
  std::shared_ptr<HttpClient> client() { return make_http_client(); }
  std::string peer() const { return peer_address(); }
  std::uint16_t unused_port() const { return test::win_free_port(); }
  std::uint16_t untrusted_tls_port() const { return peer_untrusted_tls_port(); }
};

struct WinHttpWebSocketBackend {
  static constexpr bool WINE = true;
  static constexpr bool PINGS = false;
  std::shared_ptr<WebSocketClient> client() { return make_websocket_client(); }
  std::string realtime_key() const { return TOVALEN_SUPABASE_ANON; }
  std::string realtime_url(const std::string& key) const {
    return "ws://127.0.0.1:" + plain_port() + "/realtime/v1/websocket?apikey=" + key + "&vsn=1.0.0";
  }
  std::string plain_port() const { return stage_port("TOVALEN_TEST_BACKEND_PORT"); }
  std::uint16_t unused_port() const { return test::win_free_port(); }
  std::uint16_t untrusted_tls_port() const { return peer_untrusted_tls_port(); }
  std::unique_ptr<test::WinsockPeer> mute_peer() {
    return std::make_unique<test::WinsockPeer>(false);
  }
  std::unique_ptr<test::WinsockPeer> quiet_peer() {
    return std::make_unique<test::WinsockPeer>(true);
  }
};

struct WinSigningBackend {
  static constexpr bool WINE = true;
  // Windows decides its roots itself: no test CA to teach it (see the contract's Wine rows).
  std::shared_ptr<CodeSigning> signing() { return make_code_signing(); }
  std::string path(const char* file) {
    return utf8_of_path(test::stage_folder("TOVALEN_TEST_SIGNED_FIXTURES") / file);
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Win32, ClipboardContract, WinClipboardBackend);
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, KeyboardContract, WinKeyboardBackend);
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, HttpClientContract, WinHttpBackend);
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, WebSocketClientContract, WinHttpWebSocketBackend);
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, CodeSigningContract, WinSigningBackend);

}  // namespace
}  // namespace tovalen::contract
