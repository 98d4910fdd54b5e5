#pragma once
// The calendar fields of a moment in the machine's local time zone.
#include <ctime>

namespace tovalen {

// Zeroed fields when the moment cannot be converted.
std::tm local_time(std::time_t when);

}  // namespace tovalen
