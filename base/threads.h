#pragma once
// Every background thread of the program starts here: named, detached, and whatever escapes
// its body becomes a crash record that ends that thread only.
#include <functional>
#include <string>

namespace tovalen {

void start_thread(const std::string& name, std::function<void()> body);

}  // namespace tovalen
