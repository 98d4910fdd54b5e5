// CodeSigning on OpenSSL: the PE file's Authenticode signature (PKCS#7 SignedData carrying an
// SpcIndirectDataContent with the image digest) checked the way Windows checks it: the image
// digest recomputed and compared, the signer's signature over the content verified, and the
// signer's chain verified against the trust store for code signing. MD5 and SHA-1 count for
// nothing. A timestamp countersignature (RFC 3161, or Authenticode's own PKCS#9 one) from an
// authority the store trusts for time stamping fixes the moment at which the chain must have
// been valid, so a signature made before the certificate expired still holds. A script installer
// (the Linux one) carries a detached CMS signature of itself instead, held to the same rules.
#include "platform/linux/code_signing_openssl.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "base/environment.h"
#include "platform/pe_image.h"
#include "platform/signed_archive.h"

namespace tovalen {

namespace {

constexpr const char* SPC_INDIRECT_DATA_OID = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* SPC_PE_IMAGE_DATA_OID = "1.3.6.1.4.1.311.2.1.15";
// Where Authenticode keeps an RFC 3161 timestamp token among the signer's unsigned attributes.
constexpr const char* RFC3161_COUNTERSIGNATURE_OID = "1.3.6.1.4.1.311.3.3.1";
// The digests a signature may rest on; MD5 and SHA-1 can be forged.
constexpr int STRONG_DIGESTS[] = {NID_sha256, NID_sha384, NID_sha512};

[[noreturn]] void fail(const std::string& why) {
  throw std::runtime_error(why);
}

// The why of OpenSSL's latest failure, or `fallback`.
std::string openssl_text(const char* fallback) {
  // Takes the oldest queued error and drops the rest, so a later failure cannot report leftovers
  // from this one.
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return fallback;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return std::string(fallback) + " (" + buf + ")";
}

template <class T, void (*Free)(T*)>
struct Owned {
  T* p = nullptr;
  explicit Owned(T* v = nullptr) : p(v) {}
  ~Owned() {
    if (p) Free(p);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};
using P7 = Owned<PKCS7, PKCS7_free>;
using Bio = Owned<BIO, BIO_free_all>;
using Store = Owned<X509_STORE, X509_STORE_free>;
using StoreCtx = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using Object = Owned<ASN1_OBJECT, ASN1_OBJECT_free>;
using Algor = Owned<X509_ALGOR, X509_ALGOR_free>;
using Octets = Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using MdCtx = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using TstInfo = Owned<TS_TST_INFO, TS_TST_INFO_free>;
using TsVerify = Owned<TS_VERIFY_CTX, TS_VERIFY_CTX_free>;
using SignerInfo = Owned<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>;
using Cms = Owned<CMS_ContentInfo, CMS_ContentInfo_free>;
void free_x509_stack_and_certs(STACK_OF(X509) * s) {
  sk_X509_pop_free(s, X509_free);
}
using Certs = Owned<STACK_OF(X509), free_x509_stack_and_certs>;
void free_der(unsigned char* p) {
  OPENSSL_free(p);
}
using Der = Owned<unsigned char, free_der>;
void free_x509_stack(STACK_OF(X509) * s) {
  sk_X509_free(s);
}
using Signers = Owned<STACK_OF(X509), free_x509_stack>;

std::string oid_text(const ASN1_OBJECT* o) {
  char buf[128];
  // The last argument asks for the dotted numbers instead of a name, which is the form the
  // constants above have.
  const int n = OBJ_obj2txt(buf, sizeof buf, o, 1);
  return n > 0 ? std::string(buf) : std::string();
}

// Refuses a digest that can be forged; `what` names where it is used.
void require_strong(const EVP_MD* md, const char* what) {
  if (!md) fail(std::string("signature uses an unknown digest for the ") + what);
  const int nid = EVP_MD_get_type(md);
  for (int strong : STRONG_DIGESTS)
    if (nid == strong) return;
  fail(std::string("signature uses a weak digest for the ") + what + ": " + OBJ_nid2sn(nid));
}
const EVP_MD* digest_of(const X509_ALGOR* alg) {
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
  return EVP_get_digestbyobj(oid);
}

std::string digest_bytes(const EVP_MD* md, const unsigned char* data, std::size_t n) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data, n, out, &len, md, nullptr) != 1) fail(openssl_text("digest failed"));
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::time_t seconds_of(const ASN1_TIME* t) {
  struct tm tm {};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) fail("timestamp is malformed: bad time");
  return timegm(&tm);
}

// One DER header at `p` within `end`: the tag must be a constructed SEQUENCE. Moves `p` to its
// content and answers the content's length.
long sequence_at(const unsigned char*& p, const unsigned char* end, const char* what) {
  // For the bytes 30 45 at `p`, `p` moves by 2 and 69 is returned. A length running past `end`
  // fails here, so callers may add the result to `p`.
  long len = 0;
  int tag = 0, cls = 0;
  const int r = ASN1_get_object(&p, &len, &tag, &cls, end - p);
  if ((r & 0x80) || !(r & V_ASN1_CONSTRUCTED) || tag != V_ASN1_SEQUENCE || cls != 0 ||
      len > end - p)
    fail(std::string("signature is malformed: bad ") + what);
  return len;
}

struct IndirectData {
  // Points into the PKCS7 object's memory, so it must not outlive that object.
  std::string_view signed_content;  // the SpcIndirectDataContent without its SEQUENCE header
  // Belongs to OpenSSL and is not freed here.
  const EVP_MD* md = nullptr;
  std::string digest;
};

// SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue,
//                                       messageDigest DigestInfo }
IndirectData read_indirect_data(PKCS7* p7) {
  PKCS7* inner = p7->d.sign->contents;
  if (!inner || !inner->type || oid_text(inner->type) != SPC_INDIRECT_DATA_OID)
    fail("signature carries no Authenticode content");
  ASN1_TYPE* other = inner->d.other;
  if (!other || other->type != V_ASN1_SEQUENCE || !other->value.sequence)
    fail("signature is malformed: Authenticode content is no SEQUENCE");
  // For a SEQUENCE held as ASN1_TYPE, OpenSSL keeps the whole encoding, header included, so the
  // header must be stepped over first. PKCS#7 signs only the bytes after it.
  const unsigned char* p = other->value.sequence->data;
  const unsigned char* end = p + other->value.sequence->length;
  const long content_len = sequence_at(p, end, "Authenticode content");
  IndirectData out;
  out.signed_content = std::string_view(reinterpret_cast<const char*>(p), content_len);
  // Narrowed to the content, so that bytes after the SEQUENCE are not read as part of it.
  end = p + content_len;

  // data: SEQUENCE { type OBJECT IDENTIFIER, value ANY OPTIONAL }
  const long data_len = sequence_at(p, end, "Authenticode data");
  const unsigned char* data_end = p + data_len;
  Object type(d2i_ASN1_OBJECT(nullptr, &p, data_end - p));
  if (!type || oid_text(type.get()) != SPC_PE_IMAGE_DATA_OID)
    fail("signature is not one for a PE image");
  // Skips the optional value unread; the digest starts right after `data`, whatever that value
  // holds.
  p = data_end;

  // messageDigest: DigestInfo ::= SEQUENCE { AlgorithmIdentifier, OCTET STRING }
  const long info_len = sequence_at(p, end, "digest");
  const unsigned char* info_end = p + info_len;
  Algor alg(d2i_X509_ALGOR(nullptr, &p, info_end - p));
  Octets digest(d2i_ASN1_OCTET_STRING(nullptr, &p, info_end - p));
  // Checking both here is enough: the d2i calls return null on failure and stay within `info_end`.
  if (!alg || !digest) fail("signature is malformed: bad digest");
  const ASN1_OBJECT* alg_oid = nullptr;
  X509_ALGOR_get0(&alg_oid, nullptr, nullptr, alg.get());
  out.md = EVP_get_digestbyobj(alg_oid);
  if (!out.md) fail("signature uses an unknown digest algorithm " + oid_text(alg_oid));
  out.digest.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(digest.get())),
                    ASN1_STRING_length(digest.get()));
  return out;
}

std::string image_digest(std::string_view file, const PeSignatureLayout& layout, const EVP_MD* md) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) fail(openssl_text("digest failed"));
  // Each pair is a half-open range of file offsets: {0, 216} feeds bytes 0 to 215. The ranges are
  // hashed as one stream, so their order matters.
  for (const auto& [from, to] : layout.digested)
    if (EVP_DigestUpdate(ctx.get(), file.data() + from, to - from) != 1)
      fail(openssl_text("digest failed"));
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out, &n) != 1) fail(openssl_text("digest failed"));
  return std::string(reinterpret_cast<const char*>(out), n);
}

std::string common_name(X509* cert) {
  X509_NAME* name = X509_get_subject_name(cert);
  const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  // An absent or unconvertible name comes back empty, which check() treats as a failure.
  if (at < 0) return "";
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
  if (n < 0) return "";
  std::string out(reinterpret_cast<const char*>(utf8), n);
  OPENSSL_free(utf8);
  return out;
}

class OpensslCodeSigning : public CodeSigning {
 public:
  explicit OpensslCodeSigning(std::string bundle) : bundle_(std::move(bundle)) {}

  SignatureCheck verify(const std::string& path) override {
    SignatureCheck out;
    try {
      out.subject = check(path);
      // Reached only when check() returned, so any exception leaves this assignment undone.
      out.trusted = true;
    } catch (const std::exception& e) {
      out.subject.clear();
      out.error = e.what();
    }
    // The error queue belongs to the thread; entries left in it could be blamed on unrelated
    // OpenSSL calls later.
    ERR_clear_error();
    return out;
  }

 private:
  // The signer's common name; throws with the reason when the file is not signed and trusted.
  std::string check(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path + ": " + std::strerror(errno));
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) fail("cannot read " + path);
    // A script carries its signature at its end; anything else must be a signed PE file.
    if (file.rfind("#!", 0) == 0) return check_archive(file);
    const PeSignatureLayout layout = pe_signature_layout(file);

    const unsigned char* der = reinterpret_cast<const unsigned char*>(layout.pkcs7.data());
    P7 p7(d2i_PKCS7(nullptr, &der, static_cast<long>(layout.pkcs7.size())));
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7.get()->d.sign)
      fail("signature is not PKCS#7 SignedData");
    if (sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7.get())) != 1)
      fail("signature must have exactly one signer");
    const IndirectData data = read_indirect_data(p7.get());
    require_strong(data.md, "image");
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
    require_strong(digest_of(si->digest_alg), "signer");
    if (image_digest(file, layout, data.md) != data.digest)
      fail("the file was changed after it was signed (image digest differs)");

    // The signer's signature over the content; the chain is checked below, for code signing.
    Bio content(
        BIO_new_mem_buf(data.signed_content.data(), static_cast<int>(data.signed_content.size())));
    if (!content || PKCS7_verify(p7.get(), nullptr, nullptr, content.get(), nullptr,
                                 PKCS7_NOVERIFY | PKCS7_BINARY) != 1)
      fail(openssl_text("the signer's signature does not verify"));
    Signers signers(PKCS7_get0_signers(p7.get(), nullptr, 0));
    if (!signers || sk_X509_num(signers.get()) != 1)
      fail(openssl_text("signing certificate missing"));
    return trusted_signer(sk_X509_value(signers.get(), 0), p7.get()->d.sign->cert,
                          timestamp(p7.get(), si));
  }

  // A file whose detached CMS signature of all that comes before it ends it.
  std::string check_archive(std::string_view file) {
    const SignedArchive archive = signed_archive_layout(file);
    Bio der(BIO_new_mem_buf(archive.signature.data(), static_cast<int>(archive.signature.size())));
    Cms cms(der ? d2i_CMS_bio(der.get(), nullptr) : nullptr);
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
      fail("signature is not CMS SignedData");
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    if (sk_CMS_SignerInfo_num(infos) != 1) fail("signature must have exactly one signer");
    X509_ALGOR *digest = nullptr, *sig = nullptr;
    CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(infos, 0), nullptr, nullptr, &digest, &sig);
    require_strong(digest ? digest_of(digest) : nullptr, "signer");
    Bio content(BIO_new_mem_buf(archive.content.data(), static_cast<int>(archive.content.size())));
    if (!content || CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                               CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1)
      fail(
          openssl_text("the file was changed after it was signed, or its signature does not "
                       "verify"));
    Signers signers(CMS_get0_signers(cms.get()));
    if (!signers || sk_X509_num(signers.get()) != 1)
      fail(openssl_text("signing certificate missing"));
    Certs carried(CMS_get1_certs(cms.get()));
    return trusted_signer(sk_X509_value(signers.get(), 0), carried.get(), std::nullopt);
  }

  // The signer's common name once its chain is trusted for code signing (at `at`, when a
  // timestamp fixed it); throws otherwise.
  std::string trusted_signer(X509* signer, STACK_OF(X509) * carried,
                             std::optional<std::time_t> at) {
    Store store(new_store());
    StoreCtx ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), signer, carried) != 1)
      fail(openssl_text("cannot check the certificate chain"));
    if (at) X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), *at);
    if (X509_verify_cert(ctx.get()) != 1)
      fail(std::string("signing certificate not trusted: ") +
           X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
    if (!(X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) ||
        !(X509_get_extended_key_usage(signer) & XKU_CODE_SIGN))
      fail("signing certificate is not for code signing");
    const std::string cn = common_name(signer);
    if (cn.empty()) fail("signing certificate names no subject");
    return cn;
  }

  // A fresh store of the trusted roots.
  X509_STORE* new_store() {
    Store store(X509_STORE_new());
    if (!store) fail(openssl_text("no trust store"));
    const bool loaded = bundle_.empty() ? X509_STORE_set_default_paths(store.get()) == 1
                                        : X509_STORE_load_file(store.get(), bundle_.c_str()) == 1;
    if (!loaded) fail(openssl_text(("cannot load trust store " + bundle_).c_str()));
    X509_STORE* out = store.p;
    store.p = nullptr;
    return out;
  }

  // The moment a trusted time-stamping authority vouches the signature existed; nothing when it
  // carries no timestamp. A timestamp that is there must verify, or the file is refused.
  std::optional<std::time_t> timestamp(PKCS7* p7, PKCS7_SIGNER_INFO* si) {
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(si->unauth_attr); ++i) {
      X509_ATTRIBUTE* attr = sk_X509_ATTRIBUTE_value(si->unauth_attr, i);
      const std::string oid = oid_text(X509_ATTRIBUTE_get0_object(attr));
      ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, 0);
      const bool rfc3161 = oid == RFC3161_COUNTERSIGNATURE_OID;
      if (!rfc3161 && OBJ_txt2nid(oid.c_str()) != NID_pkcs9_countersignature) continue;
      if (!value || value->type != V_ASN1_SEQUENCE || !value->value.sequence)
        fail("timestamp is malformed");
      const unsigned char* der = value->value.sequence->data;
      const long len = value->value.sequence->length;
      return rfc3161 ? rfc3161_time(der, len, si) : countersignature_time(der, len, p7, si);
    }
    return std::nullopt;
  }

  // An RFC 3161 token: its imprint must be the digest of the signer's signature value.
  std::time_t rfc3161_time(const unsigned char* der, long len, PKCS7_SIGNER_INFO* si) {
    P7 token(d2i_PKCS7(nullptr, &der, len));
    if (!token) fail("timestamp is malformed: no token");
    TstInfo info(PKCS7_to_TS_TST_INFO(token.get()));
    if (!info) fail("timestamp is malformed: no time-stamp information");
    require_strong(digest_of(TS_MSG_IMPRINT_get_algo(TS_TST_INFO_get_msg_imprint(info.get()))),
                   "timestamp");
    const std::time_t at = seconds_of(TS_TST_INFO_get_time(info.get()));
    TsVerify ctx(TS_VERIFY_CTX_new());
    X509_STORE* store = new_store();
    // The authority's chain must have been valid when it stamped.
    X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store), at);
    if (!ctx) {
      X509_STORE_free(store);
      fail(openssl_text("cannot check the timestamp"));
    }
    TS_VERIFY_CTX_set_store(ctx.get(), store);  // the context frees it
    BIO* data =
        BIO_new_mem_buf(ASN1_STRING_get0_data(si->enc_digest), ASN1_STRING_length(si->enc_digest));
    if (!data) fail(openssl_text("cannot check the timestamp"));
    TS_VERIFY_CTX_set_data(ctx.get(), data);  // the context frees it
    TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA);
    if (TS_RESP_verify_token(ctx.get(), token.get()) != 1)
      fail(openssl_text("the timestamp does not verify"));
    return at;
  }

  // Authenticode's own countersignature: a SignerInfo of the authority over the digest of the
  // signer's signature value, its certificate among the signature's.
  std::time_t countersignature_time(const unsigned char* der, long len, PKCS7* p7,
                                    PKCS7_SIGNER_INFO* si) {
    SignerInfo counter(d2i_PKCS7_SIGNER_INFO(nullptr, &der, len));
    if (!counter || !counter.get()->issuer_and_serial) fail("timestamp is malformed");
    X509* tsa =
        X509_find_by_issuer_and_serial(p7->d.sign->cert, counter.get()->issuer_and_serial->issuer,
                                       counter.get()->issuer_and_serial->serial);
    if (!tsa) fail("the timestamp does not verify: its certificate is missing");
    const EVP_MD* md = digest_of(counter.get()->digest_alg);
    require_strong(md, "timestamp");
    ASN1_TYPE* digest = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_messageDigest);
    ASN1_TYPE* when = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
    if (!digest || digest->type != V_ASN1_OCTET_STRING || !when)
      fail("timestamp is malformed: attributes missing");
    const std::string want =
        digest_bytes(md, ASN1_STRING_get0_data(si->enc_digest), ASN1_STRING_length(si->enc_digest));
    const std::string got(
        reinterpret_cast<const char*>(ASN1_STRING_get0_data(digest->value.octet_string)),
        ASN1_STRING_length(digest->value.octet_string));
    if (got != want) fail("the timestamp does not verify: it is for another signature");
    std::time_t at = 0;
    if (when->type == V_ASN1_UTCTIME)
      at = seconds_of(when->value.utctime);
    else if (when->type == V_ASN1_GENERALIZEDTIME)
      at = seconds_of(when->value.generalizedtime);
    else
      fail("timestamp is malformed: bad time");

    unsigned char* signed_attrs = nullptr;
    const int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(counter.get()->auth_attr),
                                &signed_attrs, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    Der attrs(signed_attrs);
    MdCtx verify(EVP_MD_CTX_new());
    if (n <= 0 || !verify ||
        EVP_DigestVerifyInit(verify.get(), nullptr, md, nullptr, X509_get0_pubkey(tsa)) != 1 ||
        EVP_DigestVerify(verify.get(), ASN1_STRING_get0_data(counter.get()->enc_digest),
                         ASN1_STRING_length(counter.get()->enc_digest), attrs.get(), n) != 1)
      fail(openssl_text("the timestamp does not verify: bad signature"));

    Store store(new_store());
    StoreCtx ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), tsa, p7->d.sign->cert) != 1)
      fail(openssl_text("cannot check the timestamp's certificate chain"));
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_TIMESTAMP_SIGN);
    X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), at);
    if (X509_verify_cert(ctx.get()) != 1)
      fail(std::string("the timestamp does not verify: ") +
           X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
    return at;
  }

  std::string bundle_;
};

}  // namespace

std::shared_ptr<CodeSigning> make_openssl_code_signing(const std::string& trust_bundle) {
  return std::make_shared<OpensslCodeSigning>(trust_bundle);
}

std::shared_ptr<CodeSigning> make_code_signing() {
  std::string bundle = TOVALEN_UPDATE_TRUST_BUNDLE;
  // The environment can replace the built-in bundle only in an unpackaged build; an empty variable
  // counts as unset.
  if (!TOVALEN_PACKAGED) {
    if (auto env = env_var("TOVALEN_UPDATE_TRUST_BUNDLE"); env && !env->empty()) bundle = *env;
  }
  return make_openssl_code_signing(bundle);
}

}  // namespace tovalen
