#include "backend/release_files.h"

#include <fstream>
#include <iterator>

#include "base/json_text.h"

namespace tovalen::backend {

namespace {

std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The regular file of `dir` named `name`; a symbolic link is followed only while it stays in the
// folder (the folder's own path may hold links).
std::optional<std::filesystem::path> path_inside(const std::filesystem::path& dir,
                                                 const std::string& name) {
  std::error_code ec;
  const auto folder = std::filesystem::canonical(dir, ec);
  if (ec) return std::nullopt;
  auto file = std::filesystem::canonical(folder / name, ec);
  if (ec || file.parent_path() != folder || !std::filesystem::is_regular_file(file, ec))
    return std::nullopt;
  return file;
}

std::optional<std::string> read_inside(const std::filesystem::path& dir, const std::string& name) {
  const auto file = path_inside(dir, name);
  if (!file) return std::nullopt;
  return read_file(*file);
}

// A plain file name: no folder part, nothing hidden, nothing that leaves the folder.
bool plain_name(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// The path part of an http://host:port/path?query address; empty when there is none.
std::string url_path(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  const auto slash = url.find('/', scheme + 3);
  if (slash == std::string::npos) return "";
  return url.substr(slash, url.find_first_of("?#", slash) - slash);
}

ReleaseAnswer status_only(int status, const char* text) {
  ReleaseAnswer a;
  a.status = status;
  a.content_type = "text/plain";
  a.body = text;
  return a;
}

}  // namespace

ReleaseFiles::ReleaseFiles(std::filesystem::path dir) : dir_(std::move(dir)) {}

std::optional<std::string> ReleaseFiles::file_name_for(const std::string& path) const {
  const std::string prefix = RELEASE_PREFIX;
  if (path.compare(0, prefix.size(), prefix) == 0) return path.substr(prefix.size());
  // The installer also lives where a manifest says it does.
  for (const char* manifest_name : {MANIFEST_NAME, LINUX_MANIFEST_NAME}) {
    const auto manifest = read_inside(dir_, manifest_name);
    if (!manifest) continue;
    const Json m = parse_json(*manifest);
    const std::string* url = find_text_member(m, "url");
    if (!url) continue;
    const std::string named = url_path(*url);
    if (!named.empty() && named == path) return named.substr(named.rfind('/') + 1);
  }
  return std::nullopt;
}

std::optional<ReleaseAnswer> ReleaseFiles::answer(
    const std::string& method, const std::string& path,
    const std::map<std::string, std::string>& headers) {
  const auto name = file_name_for(path);
  if (!name) return std::nullopt;
  if (method != "GET") return status_only(405, "method not allowed");
  if (!plain_name(*name)) return status_only(404, "not found");
  const auto inside = path_inside(dir_, *name);
  if (!inside) return status_only(404, "not found");
  const std::filesystem::path file = *inside;
  ReleaseAnswer a;
  if (*name == MANIFEST_NAME || *name == LINUX_MANIFEST_NAME) {
    auto body = read_file(file);
    if (!body) return status_only(404, "not found");
    a.content_type = "application/json";
    a.body = std::move(*body);
    return a;
  }
  std::lock_guard<std::mutex> lock(mu_);
  downloads_.push_back(headers);
  a.delay = faults_.stall;
  if (failed_ < faults_.fail_first) {
    ++failed_;
    if (faults_.failure == ReleaseFaults::Failure::reset) {
      a.reset = true;
      return a;
    }
    ReleaseAnswer busy = status_only(503, "service unavailable");
    busy.delay = faults_.stall;
    return busy;
  }
  if (!faults_.size) {
    a.file = file.string();
    return a;
  }
  // A scripted size: the test's installer is small, so it is cut or padded in memory.
  auto body = read_file(file);
  if (!body) return status_only(404, "not found");
  body->resize(*faults_.size, '\0');
  a.body = std::move(*body);
  return a;
}

void ReleaseFiles::set_faults(ReleaseFaults faults) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_ = faults;
  failed_ = 0;
}

std::vector<std::map<std::string, std::string>> ReleaseFiles::downloads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return downloads_;
}

}  // namespace tovalen::backend
