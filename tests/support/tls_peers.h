#pragma once
// TLS peers of the tests' own on 127.0.0.1 (OpenSSL through Asio): certificates made on the spot,
// which no trust store vouches for unless a test names them in one.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <memory>
#include <string>
#include <thread>

namespace tovalen::test {

// A self-signed certificate named `host` (its subject and its DNS name) put into `ctx`; answers
// it as PEM, for a trust store that is to vouch for it. No system trust store does.
inline std::string self_signed(boost::asio::ssl::context& ctx,
                               const std::string& host = "127.0.0.1") {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  const std::string alt = "DNS:" + host;
  if (X509_EXTENSION* ext =
          X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, alt.c_str())) {
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX_use_certificate(ctx.native_handle(), cert);
  SSL_CTX_use_PrivateKey(ctx.native_handle(), key);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return pem;
}

// Accepts every connection, offers a self-signed certificate for 127.0.0.1 and drops the
// connection once the client gives up on it: what a client that checks certificates must refuse,
// over HTTPS and wss:// alike.
class UntrustedTlsPeer {
 public:
  UntrustedTlsPeer() : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    self_signed(tls_);
    port = acceptor_.local_endpoint().port();
    accept_next();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~UntrustedTlsPeer() {
    ioc_.stop();
    thread_.join();
  }
  UntrustedTlsPeer(const UntrustedTlsPeer&) = delete;
  UntrustedTlsPeer& operator=(const UntrustedTlsPeer&) = delete;
  std::uint16_t port = 0;

 private:
  using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
  void accept_next() {
    acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket s) {
      if (ec) return;
      auto stream = std::make_shared<Stream>(std::move(s), tls_);
      stream->async_handshake(boost::asio::ssl::stream_base::server,
                              [stream](boost::system::error_code) {
                                boost::system::error_code ignored;
                                stream->lowest_layer().close(ignored);
                              });
      accept_next();
    });
  }

  boost::asio::io_context ioc_;
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

}  // namespace tovalen::test
