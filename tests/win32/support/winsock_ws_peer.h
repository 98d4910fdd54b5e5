#pragma once
// A WebSocket peer of the tests' own on Winsock, on 127.0.0.1: it accepts one connection and,
// with `handshake`, answers the opening handshake and then reads on without ever answering
// anything (no pong, no close frame); without it, says nothing.
#include <winsock2.h>
// After winsock2.h, which must come first.
#include <wincrypt.h>
#include <windows.h>

#include <atomic>
#include <cctype>
#include <string>
#include <thread>

#include "base/base64.h"
#include "platform/win32/winsock.h"

namespace tovalen::test {

inline constexpr const char* WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

inline std::string ascii_lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

inline std::string sha1(const std::string& text) {
  HCRYPTPROV prov = 0;
  HCRYPTHASH hash = 0;
  BYTE out[20];
  DWORD n = sizeof out;
  ::CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT);
  ::CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash);
  ::CryptHashData(hash, reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()),
                  0);
  ::CryptGetHashParam(hash, HP_HASHVAL, out, &n, 0);
  ::CryptDestroyHash(hash);
  ::CryptReleaseContext(prov, 0);
  return std::string(reinterpret_cast<const char*>(out), n);
}

class WinsockPeer {
 public:
  explicit WinsockPeer(bool handshake) {
    winsock_start();
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 1);
    int len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this, handshake] {
      SOCKET s = ::accept(listener_, nullptr, nullptr);
      if (s == INVALID_SOCKET) return;
      conn_ = s;
      std::string request;
      char buf[4096];
      int n = 0;
      while (request.find("\r\n\r\n") == std::string::npos &&
             (n = ::recv(s, buf, sizeof buf, 0)) > 0)
        request.append(buf, n);
      if (handshake) {
        const auto at = ascii_lower(request).find("sec-websocket-key:");
        std::string key = request.substr(at + 18, request.find("\r\n", at) - at - 18);
        key.erase(0, key.find_first_not_of(' '));
        const std::string answer =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
            base64_encode(sha1(key + WEBSOCKET_GUID)) + "\r\n\r\n";
        ::send(s, answer.data(), static_cast<int>(answer.size()), 0);
      }
      while (::recv(s, buf, sizeof buf, 0) > 0) {
      }
    });
  }
  ~WinsockPeer() {
    ::closesocket(listener_);
    if (conn_ != INVALID_SOCKET) ::shutdown(conn_, SD_BOTH);
    thread_.join();
    if (conn_ != INVALID_SOCKET) ::closesocket(conn_);
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port) + "/socket"; }
  std::uint16_t port = 0;

 private:
  SOCKET listener_ = INVALID_SOCKET;
  std::atomic<SOCKET> conn_{INVALID_SOCKET};
  std::thread thread_;
};

}  // namespace tovalen::test
