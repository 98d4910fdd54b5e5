// Start at login on Windows: the per-user Run key's "Tovalen" value, the program's quoted path,
// set and deleted again.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/utf16.h"
#include "platform/start_at_login.h"

namespace tovalen {
namespace {

// The Run key's "Tovalen" value, or nothing.
std::wstring run_value() {
  wchar_t buf[1024];
  DWORD size = sizeof buf;
  if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                     L"Tovalen", RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
    return L"";
  return buf;
}

TEST(WinStartAtLogin, TheRunValueComesAndGoes) {
  auto login = make_start_at_login();
  login->set(false, "");
  EXPECT_FALSE(login->enabled());
  const std::string program = "C:\\Users\\u\\AppData\\Local\\Tovalen\\tovalen.exe";
  login->set(true, program);
  EXPECT_TRUE(login->enabled());
  EXPECT_EQ(run_value(), L"\"" + utf16_of_utf8(program) + L"\"");
  login->set(false, program);
  EXPECT_FALSE(login->enabled());
  EXPECT_EQ(run_value(), L"");
  login->set(false, program);  // already off: still fine
}

}  // namespace
}  // namespace tovalen
