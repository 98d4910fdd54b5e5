/*
 * Turns a numeric WinHTTP or Winsock failure code into a sentence by looking it up in a constant
 * table, and builds a generic sentence for a code the table lacks. The wording matters as much as
 * the lookup: retry decisions rest on words inside these texts, so rewording an entry can change
 * whether a request is sent again. Nothing here is mutable, so calls from several threads do not
 * interfere.
 */
#include "platform/win32/winhttp_errors.h"

#include <array>
#include <utility>

namespace tovalen {

namespace {

// The codes of winhttp.h and winsock2.h, by number: this file needs no system header.
constexpr std::array<std::pair<unsigned long, const char*>, 32> WINHTTP_ERROR_TEXTS{{
    {12002, "Operation timed out (WinHTTP 12002)"},
    {12005, "URL malformed (WinHTTP 12005)"},
    {12006, "Unsupported protocol (WinHTTP 12006)"},
    {12007, "Could not resolve host (WinHTTP 12007)"},
    {12017, "Operation cancelled (WinHTTP 12017)"},
    {12029, "Connection refused: could not connect to the server (WinHTTP 12029)"},
    {12030, "Connection reset: the connection with the server was ended (WinHTTP 12030)"},
    {12032, "Connection failed: the request must be sent again (WinHTTP 12032)"},
    {12037, "SSL certificate problem: the certificate has expired (WinHTTP 12037)"},
    {12038, "SSL certificate problem: the certificate names another host (WinHTTP 12038)"},
    {12044, "SSL error: the server asks for a client certificate (WinHTTP 12044)"},
    {12045, "SSL certificate problem: unknown certificate authority (WinHTTP 12045)"},
    {12057, "SSL certificate problem: revocation could not be checked (WinHTTP 12057)"},
    {12152, "Connection closed: the server's answer could not be read (WinHTTP 12152)"},
    {12156, "SSL error: the proxy's tunnel failed (WinHTTP 12156)"},
    {12157, "SSL error: the secure channel failed (WinHTTP 12157)"},
    {12166, "Connection failed: the proxy script failed (WinHTTP 12166)"},
    {12169, "SSL certificate problem: the certificate is invalid (WinHTTP 12169)"},
    {12170, "SSL certificate problem: the certificate was revoked (WinHTTP 12170)"},
    {12175, "SSL error: the secure connection failed (WinHTTP 12175)"},
    {12178, "Connection failed: the proxy could not be found (WinHTTP 12178)"},
    {12179, "SSL certificate problem: wrong certificate usage (WinHTTP 12179)"},
    {12180, "Connection failed: automatic proxy detection failed (WinHTTP 12180)"},
    {10050, "Connection failed: the network is down (Winsock 10050)"},
    {10051, "Connection failed: the network is unreachable (Winsock 10051)"},
    {10052, "Connection reset: the network dropped the connection (Winsock 10052)"},
    {10053, "Connection aborted by this machine (Winsock 10053)"},
    {10054, "Connection reset by peer (Winsock 10054)"},
    {10057, "Connection failed: the socket is not connected (Winsock 10057)"},
    {10060, "Connection timed out (Winsock 10060)"},
    {10061, "Connection refused (Winsock 10061)"},
    {10065, "Connection failed: no route to host (Winsock 10065)"},
}};

}  // namespace

// The table's declared size must equal its number of entries. A larger size would leave pairs of 0
// and a null pointer at the end, and code 0 would then build a std::string from null.
std::string winhttp_error_text(unsigned long code) {
  // A linear scan, because the 12xxx codes stand before the 10xxx ones and a binary search would
  // miss entries. The first match wins, so a second entry for the same code would never be
  // reached.
  for (const auto& [known, text] : WINHTTP_ERROR_TEXTS)
    if (known == code) return text;
  // Code 12999, for instance, gives "HTTP request failed (error 12999)", which holds none of the
  // words the retry rule looks for.
  return "HTTP request failed (error " + std::to_string(code) + ")";
}

}  // namespace tovalen
