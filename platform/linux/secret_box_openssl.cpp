#include "platform/linux/secret_box_openssl.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "base/log.h"
#include "platform/linux/xdg_dirs.h"

namespace tovalen {

namespace {

constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;
constexpr unsigned char BLOB_VERSION = 1;
constexpr const char* APP_FOLDER = "tovalen";
constexpr const char* KEY_NAME = "secret.key";
constexpr mode_t PRIVATE_FOLDER_MODE = 0700;
// Permission bits of the group and of everyone else: a key file must have none of them.
constexpr mode_t OTHERS_MASK = 0077;

using Key = std::string;  // KEY_SIZE bytes

std::runtime_error sys_error(const std::string& what, const std::filesystem::path& p, int err) {
  return std::runtime_error(what + " " + p.string() + ": " + std::strerror(err));
}

// What is found at the key file's place.
struct FoundKey {
  enum class State { Absent, Exposed, Usable } state = State::Absent;
  Key key;
};

// Reads the key. A key file that another user owns or that others may read is not trusted to
// be secret: it is reported as exposed and never used. Throws when the file exists but cannot
// be read or holds no key.
FoundKey read_key(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    if (errno == ELOOP) return {FoundKey::State::Exposed, {}};  // a link planted in its place
    throw sys_error("cannot open", file, errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw sys_error("cannot inspect", file, err);
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & OTHERS_MASK) != 0) {
    ::close(fd);
    return {FoundKey::State::Exposed, {}};
  }
  Key key(KEY_SIZE + 1, '\0');
  std::size_t got = 0;
  while (got < key.size()) {
    const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != KEY_SIZE) throw std::runtime_error("damaged key file " + file.string());
  key.resize(KEY_SIZE);
  return {FoundKey::State::Usable, key};
}

// Makes the folders that are missing, and the key's own folder private even when something else
// made it first with a wider mode.
void make_key_folder(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  std::filesystem::path so_far;
  for (const auto& part : dir) {
    so_far /= part;
    if (::mkdir(so_far.c_str(), PRIVATE_FOLDER_MODE) != 0 && errno != EEXIST) {
      throw sys_error("cannot create", so_far, errno);
    }
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) throw sys_error("cannot inspect", dir, errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    throw std::runtime_error("key folder is not the user's own: " + dir.string());
  }
  if ((st.st_mode & 0777) != PRIVATE_FOLDER_MODE &&
      ::chmod(dir.c_str(), PRIVATE_FOLDER_MODE) != 0) {
    throw sys_error("cannot protect", dir, errno);
  }
}

// Writes a new random key to a private temporary file and links it into place, so the key file
// appears complete or not at all; when another process got there first, its key is the key.
Key create_key(const std::filesystem::path& file) {
  make_key_folder(file.parent_path());
  Key key(KEY_SIZE, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), KEY_SIZE) != 1) {
    throw std::runtime_error("no random bytes for the key");
  }
  // mkostemp makes the file with mode 0600 under a name of its own.
  std::string tmp_name = file.string() + ".new.XXXXXX";
  const int fd = ::mkostemp(tmp_name.data(), O_CLOEXEC);
  if (fd < 0) throw sys_error("cannot create", tmp_name, errno);
  const std::filesystem::path tmp = tmp_name;
  const bool written =
      ::write(fd, key.data(), KEY_SIZE) == static_cast<ssize_t>(KEY_SIZE) && ::fsync(fd) == 0;
  const int write_err = errno;
  ::close(fd);
  if (!written) {
    ::unlink(tmp.c_str());
    throw sys_error("cannot write", tmp, write_err);
  }
  const int linked = ::link(tmp.c_str(), file.c_str());
  const int link_err = errno;
  ::unlink(tmp.c_str());
  if (linked == 0) return key;
  if (link_err != EEXIST) throw sys_error("cannot create", file, link_err);
  const FoundKey theirs = read_key(file);
  if (theirs.state == FoundKey::State::Usable) return theirs.key;
  throw std::runtime_error("no usable key file " + file.string());
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}

class OpensslSecretBox : public SecretBox {
 public:
  explicit OpensslSecretBox(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

  std::string protect(const std::string& plain) override {
    const Key key = key_for_protect();
    std::string blob(1 + NONCE_SIZE + plain.size() + TAG_SIZE, '\0');
    blob[0] = static_cast<char>(BLOB_VERSION);
    unsigned char* nonce = bytes(blob) + 1;
    if (RAND_bytes(nonce, NONCE_SIZE) != 1) throw std::runtime_error("no random bytes");
    CipherCtx c;
    int len = 0;
    unsigned char* out = nonce + NONCE_SIZE;
    const unsigned char version = BLOB_VERSION;
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, NONCE_SIZE, nullptr) != 1 ||
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, bytes(key), nonce) != 1 ||
        EVP_EncryptUpdate(c.ctx, nullptr, &len, &version, 1) != 1 ||
        EVP_EncryptUpdate(c.ctx, out, &len, bytes(plain), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(c.ctx, out + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, TAG_SIZE, out + plain.size()) != 1) {
      throw std::runtime_error("encryption failed");
    }
    return blob;
  }

  std::optional<std::string> unprotect(const std::string& blob) override {
    if (blob.size() < 1 + NONCE_SIZE + TAG_SIZE) return std::nullopt;
    if (static_cast<unsigned char>(blob[0]) != BLOB_VERSION) return std::nullopt;
    std::optional<Key> key;
    try {
      key = key_for_unprotect();
    } catch (...) {
      return std::nullopt;
    }
    if (!key) return std::nullopt;
    const unsigned char* nonce = bytes(blob) + 1;
    const unsigned char* cipher = nonce + NONCE_SIZE;
    const std::size_t cipher_size = blob.size() - 1 - NONCE_SIZE - TAG_SIZE;
    std::string tag = blob.substr(blob.size() - TAG_SIZE);
    std::string plain(cipher_size, '\0');
    CipherCtx c;
    int len = 0;
    const unsigned char version = BLOB_VERSION;
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, NONCE_SIZE, nullptr) != 1 ||
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, bytes(*key), nonce) != 1 ||
        EVP_DecryptUpdate(c.ctx, nullptr, &len, &version, 1) != 1 ||
        EVP_DecryptUpdate(c.ctx, bytes(plain), &len, cipher, static_cast<int>(cipher_size)) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(c.ctx, bytes(plain) + len, &len) != 1) {
      return std::nullopt;  // another key, or the blob was changed
    }
    return plain;
  }

 private:
  Key key_for_protect() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!key_) {
      const FoundKey found = read_key(key_file_);
      if (found.state == FoundKey::State::Usable) {
        key_ = found.key;
      } else {
        if (found.state == FoundKey::State::Exposed) {
          // What it protected is as good as public: a new key, and the user signs in again.
          log("secret key " + key_file_.string() + " is readable by others: replaced");
          if (::unlink(key_file_.c_str()) != 0 && errno != ENOENT)
            throw sys_error("cannot remove", key_file_, errno);
        }
        key_ = create_key(key_file_);
      }
    }
    return *key_;
  }

  // Opening never makes a key: without one no blob can be opened anyway.
  std::optional<Key> key_for_unprotect() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!key_) {
      const FoundKey found = read_key(key_file_);
      if (found.state == FoundKey::State::Exposed) {
        log("secret key " + key_file_.string() + " is readable by others: not used");
      }
      if (found.state == FoundKey::State::Usable) key_ = found.key;
    }
    return key_;
  }

  std::mutex mu_;
  std::filesystem::path key_file_;
  std::optional<Key> key_;
};

}  // namespace

std::filesystem::path default_key_file() {
  const auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
  return (base ? *base : std::filesystem::path(".local/share")) / APP_FOLDER / KEY_NAME;
}

std::shared_ptr<SecretBox> make_secret_box_at(const std::filesystem::path& key_file) {
  return std::make_shared<OpensslSecretBox>(key_file);
}

std::shared_ptr<SecretBox> make_secret_box() {
  return make_secret_box_at(default_key_file());
}

}  // namespace tovalen
