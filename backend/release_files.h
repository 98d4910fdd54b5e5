#pragma once
// Release files: the update manifest and the installers of a folder, served as the backend
// project's storage serves them, with scripted faults for the client's tests.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovalen::backend {

inline constexpr const char* RELEASE_PREFIX = "/storage/v1/object/public/lumbrix/dl/";
inline constexpr const char* MANIFEST_NAME = "exe-version.json";
// The Linux build's manifest, of the same shape, naming the Linux installer.
inline constexpr const char* LINUX_MANIFEST_NAME = "run-version.json";

// What goes wrong with the next installer downloads (the manifest is never faulted: tests write
// a bad one instead).
struct ReleaseFaults {
  enum class Failure { reset, unavailable };
  int fail_first = 0;  // this many downloads fail, counted from when the faults are set
  Failure failure = Failure::reset;
  std::optional<std::size_t> size;     // the installer cut (or zero-padded) to this many bytes
  std::chrono::milliseconds stall{0};  // wait before every answer
};

struct ReleaseAnswer {
  int status = 200;
  std::string content_type = "application/octet-stream";
  std::string body;
  std::string file;  // when set, the body is this file, streamed from disk
  std::chrono::milliseconds delay{0};
  bool reset = false;  // close the connection without an answer
};

class ReleaseFiles {
 public:
  explicit ReleaseFiles(std::filesystem::path dir);

  // The answer to a GET of `path` (without the query); nothing when the path is not ours.
  // Files are opened at each request, so a test may rewrite the folder while the server runs;
  // an installer is streamed from disk, never held whole.
  std::optional<ReleaseAnswer> answer(const std::string& method, const std::string& path,
                                      const std::map<std::string, std::string>& headers);

  void set_faults(ReleaseFaults faults);
  // The headers of every installer download so far, in order.
  std::vector<std::map<std::string, std::string>> downloads() const;

 private:
  std::optional<std::string> file_name_for(const std::string& path) const;

  std::filesystem::path dir_;
  mutable std::mutex mu_;
  ReleaseFaults faults_;
  int failed_ = 0;
  std::vector<std::map<std::string, std::string>> downloads_;
};

}  // namespace tovalen::backend
