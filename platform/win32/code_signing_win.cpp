// CodeSigning on Windows: WinVerifyTrust with the Authenticode policy and no user interface
// decides whether the file is signed and trusted; the signer's common name comes from the
// signature itself (CryptQueryObject, then the signer's certificate by issuer and serial).
// The trust is the system's own store: a trust bundle of a development build is the POSIX
// checker's matter, since Windows decides its roots itself. Windows honours timestamps itself;
// what it lets pass by default is refused here on top: a signature on MD5 or SHA-1, and bytes in
// the certificate table that the signature does not cover.
#include <windows.h>
// After windows.h, which they need.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/utf16.h"
#include "platform/code_signing.h"
#include "platform/pe_image.h"
#include "platform/win32/wintrust_status.h"

namespace tovalen {

namespace {

constexpr DWORD ENCODINGS = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// The digests a signature may rest on (SHA-256, -384, -512); MD5 and SHA-1 can be forged.
constexpr const char* STRONG_DIGESTS[] = {"2.16.840.1.101.3.4.2.1", "2.16.840.1.101.3.4.2.2",
                                          "2.16.840.1.101.3.4.2.3"};

// The forgeable digests by the names OpenSSL gives them, so that a refusal reads alike on every
// platform.
constexpr std::pair<const char*, const char*> WEAK_DIGEST_NAMES[] = {{"1.2.840.113549.2.2", "MD2"},
                                                                     {"1.2.840.113549.2.4", "MD4"},
                                                                     {"1.2.840.113549.2.5", "MD5"},
                                                                     {"1.3.14.3.2.26", "SHA1"}};

struct Signer {
  std::string name;        // the signing certificate's common name; "" if none
  std::string digest_oid;  // the signer's digest algorithm
};

// WinVerifyTrust's answer for the file: ERROR_SUCCESS when signed and trusted.
LONG verify_trust(const std::wstring& path) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  // Never fetch from the network on the user's behalf while they wait for an update.
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG status = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return status;
}

// The certificate that signed the file's embedded signature, and its digest.
Signer signer_of(const std::wstring& path) {
  HCERTSTORE store = nullptr;
  HCRYPTMSG msg = nullptr;
  DWORD encoding = 0, content = 0, format = 0;
  if (!::CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(),
                          CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                          0, &encoding, &content, &format, &store, &msg, nullptr))
    return {};
  Signer out;
  std::string& name = out.name;
  DWORD size = 0;
  if (::CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) && size > 0) {
    std::vector<unsigned char> buf(size);
    if (::CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, buf.data(), &size)) {
      const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buf.data());
      if (signer->HashAlgorithm.pszObjId) out.digest_oid = signer->HashAlgorithm.pszObjId;
      CERT_INFO wanted{};
      wanted.Issuer = signer->Issuer;
      wanted.SerialNumber = signer->SerialNumber;
      PCCERT_CONTEXT cert = ::CertFindCertificateInStore(store, ENCODINGS, 0,
                                                         CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
      if (cert) {
        char oid[] = szOID_COMMON_NAME;
        wchar_t text[512];
        const DWORD n = ::CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, oid, text, 512);
        if (n > 1) name = utf8_of_utf16(std::wstring_view(text, n - 1));
        ::CertFreeCertificateContext(cert);
      }
    }
  }
  ::CryptMsgClose(msg);
  ::CertCloseStore(store, 0);
  return out;
}

bool strong(const std::string& oid) {
  for (const char* s : STRONG_DIGESTS)
    if (oid == s) return true;
  return false;
}

std::string digest_name(const std::string& oid) {
  for (const auto& [known, name] : WEAK_DIGEST_NAMES)
    if (oid == known) return name;
  return oid;
}

// Throws, saying why, when the file is no PE file with one signature in its certificate table
// and nothing else there (pe_signature_layout).
void check_table(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the file");
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read the file");
  pe_signature_layout(file);
}

class WinCodeSigning final : public CodeSigning {
 public:
  SignatureCheck verify(const std::string& path) override {
    SignatureCheck check;
    try {
      const std::wstring wide = utf16_of_utf8(path);
      if (::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        check.error = "cannot read " + path;
        return check;
      }
      // Our own reading of the file first: a file that is no signed PE file is refused with the
      // same words as on every platform, before WinVerifyTrust gives its code for it.
      check_table(wide);
      const LONG status = verify_trust(wide);
      if (status != ERROR_SUCCESS) {
        check.error = wintrust_status_text(static_cast<unsigned long>(status));
        return check;
      }
      const Signer signer = signer_of(wide);
      if (signer.name.empty()) {
        check.error = "trusted, but the signer's name cannot be read";
        return check;
      }
      if (!strong(signer.digest_oid)) {
        check.error =
            "signature uses a weak digest for the signer: " + digest_name(signer.digest_oid);
        return check;
      }
      check.subject = signer.name;
      check.trusted = true;
    } catch (const std::exception& e) {
      check.error = e.what();
    }
    return check;
  }
};

}  // namespace

std::shared_ptr<CodeSigning> make_code_signing() {
  return std::make_shared<WinCodeSigning>();
}

}  // namespace tovalen
