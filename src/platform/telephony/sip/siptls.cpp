// Checks of the certificates of the servers a TLS line connects to. The
// SIP library's TLS context trusts any certificate; a line's REGISTER
// carries its credentials, so a connection we open must reach a server that
// proves it is the registrar or proxy: a certificate that chains to the
// system's authorities (or the `tlsca` file's) and names the host the
// settings name, or else the one certificate `tlsfingerprint` pins. A
// failed check ends the handshake; the reason (name, issuer, expiry) is
// logged and kept for the line's registration state. Connections others
// open to us are not asked for certificates (whom calls are taken from is
// decided by address).
#include "platform/telephony/sip/sipstack.h"

#include "platform/base/log.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <mutex>

// The header declares it only when built with USE_OPENSSL, as the library is.
extern "C" struct ssl_ctx_st* tls_openssl_context(const struct tls* tls);

namespace platform::sip {

namespace {

int deviceIndex() {
    static int idx = -1;
    static std::once_flag once;
    std::call_once(once,
                   [] { idx = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
    return idx;
}

stackdevice* deviceOf(SSL* ssl) {
    SSL_CTX* ctx = ssl ? SSL_get_SSL_CTX(ssl) : nullptr;
    return ctx ? static_cast<stackdevice*>(SSL_CTX_get_ex_data(ctx, deviceIndex())) : nullptr;
}

// The host a connection of ours must prove: the outbound proxy's when
// there is one (every request goes there), else the registrar's.
std::string expectedHost(const stackdevice& d) {
    return settingHost(d.cfg.outboundProxy.empty() ? d.cfg.registrar : d.cfg.outboundProxy);
}

std::string nameText(X509_NAME* name) {
    if (!name)
        return "?";
    char buf[256];
    X509_NAME_oneline(name, buf, sizeof buf);
    std::string r = buf;
    for (char& ch : r)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
            ch = '?';
    return r;
}

std::string expiryText(const X509* cert) {
    const ASN1_TIME* t = cert ? X509_get0_notAfter(cert) : nullptr;
    if (!t)
        return "?";
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return "?";
    ASN1_TIME_print(bio, t);
    char buf[64] = {};
    int n = BIO_read(bio, buf, sizeof buf - 1);
    BIO_free(bio);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "?";
}

bool pinned(const stackdevice& d, X509* cert) {
    std::array<std::uint8_t, 32> want{};
    if (!cert || !parseFingerprint(d.cfg.tlsFingerprint, &want))
        return false;
    unsigned char got[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    return X509_digest(cert, EVP_sha256(), got, &len) == 1 && len == want.size() &&
           std::memcmp(got, want.data(), len) == 0;
}

int verifyServer(int ok, X509_STORE_CTX* store) {
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    stackdevice* d = deviceOf(ssl);
    if (!d)
        return 0;
    int depth = X509_STORE_CTX_get_error_depth(store);
    if (!d->cfg.tlsFingerprint.empty()) {
        // The pin stands for the authorities and the name: the chain above
        // the server's certificate does not matter, that one must match.
        if (depth > 0)
            return 1;
        X509* cert = X509_STORE_CTX_get_current_cert(store);
        if (pinned(*d, cert)) {
            X509_STORE_CTX_set_error(store, X509_V_OK);
            return 1;
        }
        d->tlsProblem = "the certificate of " + expectedHost(*d) + " (" +
                        nameText(cert ? X509_get_subject_name(cert) : nullptr) +
                        ") is not the one tlsfingerprint names";
        return 0;
    }
    if (ok)
        return 1;
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    int err = X509_STORE_CTX_get_error(store);
    d->tlsProblem = "the certificate of " + expectedHost(*d) +
                    " is refused: " + X509_verify_cert_error_string(err) + " (subject " +
                    nameText(cert ? X509_get_subject_name(cert) : nullptr) + ", issuer " +
                    nameText(cert ? X509_get_issuer_name(cert) : nullptr) + ", valid until " +
                    expiryText(cert) + ")";
    return 0;
}

// Each connection we open checks the server; the name is set per
// connection from the settings of now (they may change while running).
void handshakeInfo(const SSL* cssl, int where, int ret) {
    (void)ret;
    if (!(where & SSL_CB_HANDSHAKE_START))
        return;
    auto* ssl = const_cast<SSL*>(cssl);
    if (SSL_is_server(ssl))
        return;
    stackdevice* d = deviceOf(ssl);
    if (!d)
        return;
    SSL_set_verify(ssl, SSL_VERIFY_PEER, verifyServer);
    std::string host = expectedHost(*d);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    ipaddr literal;
    if (ipaddr::parse(host, literal)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
        return;
    }
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    SSL_set_tlsext_host_name(ssl, host.c_str());
}

} // namespace

bool setupTlsChecks(stackdevice& d, std::string& why) {
    SSL_CTX* ctx = tls_openssl_context(d.tls);
    if (!ctx) {
        why = "no TLS context";
        return false;
    }
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        ERR_clear_error();
        logLine("sip", "device " + std::to_string(d.index) +
                           ": the system's certificate authorities cannot be read");
    }
    if (!d.cfg.tlsCa.empty() &&
        SSL_CTX_load_verify_locations(ctx, d.cfg.tlsCa.c_str(), nullptr) != 1) {
        ERR_clear_error();
        why = "tlsca \"" + d.cfg.tlsCa + "\" is not a readable file of PEM certificates";
        return false;
    }
    SSL_CTX_set_ex_data(ctx, deviceIndex(), &d);
    SSL_CTX_set_info_callback(ctx, handshakeInfo);
    return true;
}

} // namespace platform::sip
