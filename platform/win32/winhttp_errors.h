#pragma once
// The text of a failed WinHTTP call, with the words the transcription retry rule reads:
// "timed out" for a time-out, "Connection" for a refused, failed or dropped connection, "reset"
// for a reset one, "SSL" for a TLS failure; Windows has no message texts for WinHTTP's codes
// that every system shows, so they are kept here. Pure.
#include <string>

namespace tovalen {

// `code` is the GetLastError() of the failed call (a WinHTTP or Winsock code).
std::string winhttp_error_text(unsigned long code);

}  // namespace tovalen
