// One running copy per session: a named mutex, held (never closed) until the process ends.
#include <windows.h>

#include "base/log.h"
#include "base/utf16.h"
#include "base/win_error.h"
#include "platform/single_instance.h"

namespace tovalen {

namespace {

class MutexInstance final : public SingleInstance {
 public:
  bool acquire(const std::string& name) override {
    std::wstring wide;
    try {
      wide = utf16_of_utf8(name);
    } catch (...) {
      return true;
    }
    HANDLE h = ::CreateMutexW(nullptr, FALSE, wide.c_str());
    const DWORD err = ::GetLastError();
    if (!h) {
      // The check failed (a name held by another kind of object, no rights): start anyway.
      log("single instance: cannot create the mutex: " + win_error_text(err));
      return true;
    }
    if (err == ERROR_ALREADY_EXISTS) {
      ::CloseHandle(h);
      return false;
    }
    mutex_ = h;
    return true;
  }

 private:
  HANDLE mutex_ = nullptr;
};

}  // namespace

std::shared_ptr<SingleInstance> make_single_instance() {
  return std::make_shared<MutexInstance>();
}

}  // namespace tovalen
