#pragma once
// The text of a WinVerifyTrust answer that is not "trusted", in the words the POSIX checker uses
// for the same finding ("changed after it was signed", "not trusted", "not for code signing").
// Wine's FormatMessageW has no texts for these codes, so they are kept here. Pure.
#include <string>

namespace tovalen {

// `status` is WinVerifyTrust's answer (an HRESULT) as an unsigned number.
std::string wintrust_status_text(unsigned long status);

}  // namespace tovalen
