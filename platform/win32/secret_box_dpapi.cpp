// Secrets at rest on Windows: DPAPI for the current user, no extra entropy, never a prompt. The
// blob is DPAPI's own; the settings file keeps its Base64.
#include <windows.h>
// After windows.h, which it needs.
#include <dpapi.h>

#include <stdexcept>

#include "base/win_error.h"
#include "platform/secret_box.h"

namespace tovalen {

namespace {

DATA_BLOB blob_of(const std::string& bytes) {
  DATA_BLOB b;
  b.cbData = static_cast<DWORD>(bytes.size());
  b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return b;
}

std::string take(DATA_BLOB& out) {
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::SecureZeroMemory(out.pbData, out.cbData);
  ::LocalFree(out.pbData);
  return bytes;
}

class DpapiBox final : public SecretBox {
 public:
  std::string protect(const std::string& plain) override {
    DATA_BLOB in = blob_of(plain), out{};
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
      throw std::runtime_error("CryptProtectData failed: " + win_error_text(::GetLastError()));
    return take(out);
  }

  std::optional<std::string> unprotect(const std::string& blob) override {
    if (blob.empty()) return std::nullopt;
    DATA_BLOB in = blob_of(blob), out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              &out))
      return std::nullopt;
    return take(out);
  }
};

}  // namespace

std::shared_ptr<SecretBox> make_secret_box() {
  return std::make_shared<DpapiBox>();
}

}  // namespace tovalen
