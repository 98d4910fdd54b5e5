// ShellExecuteW with the default verb under Wine: a file of a type associated (in the test's
// own prefix) with this test program in a role runs that program on the file,
// through the type's default verb, which is not "open"; a missing file or one of a type nothing
// opens is an error that names the file and the cause.
#include <windows.h>
// After windows.h, which it needs.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/utf16.h"
#include "platform/shell.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"
#include "tests/win32/support/win_child.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* EXTENSION = L".tovalentest";
constexpr const wchar_t* PROG_ID = L"Tovalen.TestDocument";
constexpr const wchar_t* VERB = L"tovalenview";  // the type's default verb

// The associated program: writes the file it was given into "<file>.seen".
const test::ChildRole VIEWER_ROLE(L"associated_viewer", [] {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argc < 2) return 2;
  std::ofstream out(fs::path(std::wstring(argv[1]) + L".seen"), std::ios::binary);
  out << utf8_of_utf16(argv[1]);
  return 0;
});

// HKEY_CLASSES_ROOT: Wine reads associations from there only, not from the user's own classes.
void set_value(const std::wstring& key, const std::wstring& value) {
  ::RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// The file type and its verbs, while the object lives.
struct Association {
  Association() {
    set_value(EXTENSION, PROG_ID);
    set_value(std::wstring(PROG_ID) + L"\\shell", VERB);
    set_value(std::wstring(PROG_ID) + L"\\shell\\" + VERB + L"\\command",
              L"\"" + test::this_program().wstring() + L"\" \"%1\"");
    // An "open" that must not run: it names no program.
    set_value(std::wstring(PROG_ID) + L"\\shell\\open\\command",
              L"\"C:\\no such viewer.exe\" \"%1\"");
  }
  ~Association() {
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, EXTENSION);
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, PROG_ID);
  }
};

TEST(WinShell, OpensAFileWithItsTypesDefaultVerb) {
  Association type;
  test::TempDir dir;
  const fs::path file = dir.path / L"log \u05e9 file.tovalentest";
  std::ofstream(file) << "x";
  // The viewer inherits our environment, and with it its role.
  ::SetEnvironmentVariableW(test::ROLE_VARIABLE, L"associated_viewer");
  make_shell()->open_file(utf8_of_utf16(file.wstring()));
  ::SetEnvironmentVariableW(test::ROLE_VARIABLE, nullptr);
  const fs::path seen = file.wstring() + L".seen";
  std::string got;
  EXPECT_TRUE(test::eventually([&] {
    std::ifstream in(seen, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    got = s.str();
    return !got.empty();
  }));
  EXPECT_EQ(got, utf8_of_utf16(file.wstring()));
}

TEST(WinShell, FailuresNameTheFileAndTheCause) {
  test::TempDir dir;
  const fs::path stray = dir.path / "notes.tovalen-no-such-type";
  std::ofstream(stray) << "x";
  const struct {
    fs::path file;
    const char* cause;
  } cases[] = {
      {dir.path / "gone.log", ""},
      {stray, "no application is associated"},
  };
  for (const auto& c : cases) {
    const std::string path = utf8_of_utf16(c.file.wstring());
    SCOPED_TRACE(path);
    try {
      make_shell()->open_file(path);
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("cannot open " + path + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(c.cause), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace tovalen
