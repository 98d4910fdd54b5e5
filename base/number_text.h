#pragma once
// Numbers as text for log lines and messages: "." as the decimal sign whatever the process's
// locale (GTK adopts the desktop's, and printf's "%.2f" then writes "0,41").
#include <string>

namespace tovalen {

// `value` with exactly `decimals` places after the point (at most a few hundred), rounded to
// nearest; "inf" and "nan" as they are.
std::string fixed_text(double value, int decimals);

}  // namespace tovalen
