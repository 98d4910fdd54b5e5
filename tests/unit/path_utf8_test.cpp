// A Hebrew folder name survives every crossing between text and path: made, listed, written
// into by the log and the atomic save, and named back as the same UTF-8.
#include "base/path_utf8.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/log.h"
#include "tests/support/read_text.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

using test::TempDir;

const std::string HEBREW_FOLDER = "\u05e9\u05e8\u05d4 \u05db\u05d4\u05df";  // "שרה כהן"
const std::string HEBREW_FILE = "\u05d9\u05d5\u05de\u05df.txt";             // "יומן.txt"

TEST(PathUtf8, TextAndPathRoundTrip) {
  for (const std::string& text : {std::string("plain/ascii.txt"), HEBREW_FOLDER + "/" + HEBREW_FILE,
                                  std::string("\U0001F600 emoji"), std::string("")}) {
    EXPECT_EQ(utf8_of_path(path_of_utf8(text)), text);
  }
  // One name of four letters, not bytes: the path holds the characters themselves.
  EXPECT_EQ(path_of_utf8(HEBREW_FOLDER).filename().u8string().size(), HEBREW_FOLDER.size());
}

TEST(PathUtf8, HebrewFolderIsMadeListedAndNamedBack) {
  TempDir dir;
  const std::string folder_text = utf8_of_path(dir.path) + "/" + HEBREW_FOLDER;
  ASSERT_TRUE(std::filesystem::create_directory(path_of_utf8(folder_text)));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path))
    names.push_back(utf8_of_path(entry.path().filename()));
  EXPECT_EQ(names, std::vector<std::string>{HEBREW_FOLDER});

  // The atomic save and the log open their files by the same text.
  const std::string file_text = folder_text + "/" + HEBREW_FILE;
  write_file_atomically(path_of_utf8(file_text), "saved \u05d0");
  EXPECT_EQ(test::read_text(path_of_utf8(file_text)), "saved \u05d0");

  const std::string log_text = folder_text + "/startup.log";
  const std::string before = log_file_path();
  log_open_file(log_text);
  log("line in a Hebrew folder");
  log_open_file(before);  // back to where the log went (empty: the console only)
  const std::string written = test::read_text(path_of_utf8(log_text));
  EXPECT_NE(written.find("line in a Hebrew folder\r\n"), std::string::npos) << written;
}

}  // namespace
}  // namespace tovalen
