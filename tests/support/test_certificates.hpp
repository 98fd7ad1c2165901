// A certificate authority and a server certificate made for one test run
// with OpenSSL, written as PEM files: the upload tests' server presents the
// certificate and the client trusts only that authority.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tarvo::test {

// Makes a throwaway authority and a server certificate signed by it, then saves both with the
// server's key. make_test_certificates drives the helpers in a fixed order: make_cert fills in an
// unsigned certificate, add_extension completes it, X509_sign seals it and write_pem stores it.
// Extensions have to be in place before signing, since the signature covers them. The target
// folder must already exist.
struct CertificateFiles {
    std::filesystem::path ca_cert;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
};

namespace detail {

inline void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

inline void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    // Adds a copy at the end of the list, which is why ext is freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// The caller owns the result and must still sign it. A null issuer makes the certificate name
// itself as issuer.
inline X509* make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, long serial) {
    X509* cert = X509_new();
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Starting an hour in the past leaves room for small clock differences.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
    X509_set_pubkey(cert, key);
    // Points into cert, so the entry added below changes the certificate directly and name is not
    // freed.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

// Writes the certificate if there is one, otherwise the key, unencrypted and without a passphrase.
inline void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "open");
    bool ok =
        cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // Closes before checking, so the file is not left open when check throws.
    std::fclose(f);
    check(ok, "write");
}

}  // namespace detail

// `server_names` is the subjectAltName list, e.g. "IP:127.0.0.1".
inline CertificateFiles make_test_certificates(const std::filesystem::path& folder,
                                               const char* server_names = "IP:127.0.0.1,DNS:localhost") {
    using namespace detail;
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    EVP_PKEY* server_key = EVP_EC_gen("P-256");
    check(ca_key && server_key, "key");

    X509* ca = make_cert(ca_key, "Tarvo test authority", nullptr, 1);
    add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Must precede the server certificate's authority key identifier, which is taken from this
    // value.
    add_extension(ca, ca, NID_subject_key_identifier, "hash");
    check(X509_sign(ca, ca_key, EVP_sha256()) > 0, "sign authority");

    X509* server = make_cert(server_key, "upload test server", ca, 2);
    add_extension(server, ca, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(server, ca, NID_key_usage, "critical,digitalSignature");
    add_extension(server, ca, NID_ext_key_usage, "serverAuth");
    // Clients compare the host they connect to with this list, so it must cover the address used
    // in the URL.
    add_extension(server, ca, NID_subject_alt_name, server_names);
    add_extension(server, ca, NID_authority_key_identifier, "keyid");
    check(X509_sign(server, ca_key, EVP_sha256()) > 0, "sign server");

    CertificateFiles files{folder / "ca.pem", folder / "server.pem", folder / "server-key.pem"};
    write_pem(files.ca_cert, ca, nullptr);
    write_pem(files.server_cert, server, nullptr);
    // The authority's key is never written, so nothing more can be signed with it after this call.
    write_pem(files.server_key, nullptr, server_key);
    X509_free(ca);
    X509_free(server);
    // The certificates hold their own references to the keys, so these are released separately.
    EVP_PKEY_free(ca_key);
    EVP_PKEY_free(server_key);
    return files;
}

}  // namespace tarvo::test
