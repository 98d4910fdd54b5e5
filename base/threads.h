#pragma once
// Every background thread of the program starts here: named, and whatever escapes its body
// becomes a crash record that ends that thread only.
#include <functional>
#include <string>
#include <thread>

namespace tovalen {

// A thread that nothing waits for.
void start_thread(const std::string& name, std::function<void()> body);
// A thread that its owner joins before what the body uses goes away.
std::thread start_joinable_thread(const std::string& name, std::function<void()> body);

}  // namespace tovalen
