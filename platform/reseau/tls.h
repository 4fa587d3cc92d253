// TLS for a listener, on OpenSSL: a server context made from a PEM certificate chain
// and its private key, shared by the connections that take it, and the TLS side of
// one connection over a non-blocking socket.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct x509_st X509;

// The SHA-256 fingerprint of a certificate: 32 bytes in upper-case hex pairs joined by
// ":"; empty when it cannot be computed.
QString empreinte_sha256(X509 *certificat);

// A server context: TLS 1.2 and 1.3 only, no renegotiation, no compression, session
// tickets for resumption, OpenSSL's default security level. Copies share it; the
// connections made from it keep it alive while they last.
class ContexteTls {
public:
    // Loads `certificat` (a PEM chain, the server's first) and `cle` (its PEM private
    // key). Nothing (and the reason in *raison, in French) when a file is missing or
    // unreadable, is no PEM of its kind, or the key does not match the certificate.
    static std::shared_ptr<ContexteTls> charge(const QString &certificat, const QString &cle, QString *raison);
    ~ContexteTls();
    ContexteTls(const ContexteTls &) = delete;
    ContexteTls &operator=(const ContexteTls &) = delete;

    // The SHA-256 fingerprint of the server's certificate: 32 bytes in upper-case hex
    // pairs joined by ":".
    const QString &empreinte() const { return empreinte_; }
    // A new TLS connection over `fd`, on the server's side; null when OpenSSL refuses.
    SSL *nouvelle_connexion(int fd) const;

private:
    ContexteTls() = default;
    SSL_CTX *ctx_ = nullptr;
    QString empreinte_;
};

// What a TLS read or write came to.
enum class IssueTls : uint8_t {
    fait,            // bytes went through
    attend_lecture,  // wait until the socket is readable
    attend_ecriture, // wait until the socket is writable
    fin,             // the peer ended the stream (close_notify, or the end of TCP)
    echec,           // the TLS session failed (a handshake refused, a bad record)
};

// Reads decrypted bytes into `tampon` (the handshake goes on first); *lus the count.
IssueTls lit_tls(SSL *ssl, char *tampon, int taille, int *lus);
// Writes `taille` bytes of `octets` (the handshake goes on first); *ecrits the count
// taken, which may be less (partial writes are on). `suivi`: close_notify and the end
// of TCP follow these bytes at once, so the kernel may hold them for those.
IssueTls ecrit_tls(SSL *ssl, const char *octets, int taille, int *ecrits, bool suivi);
// Sends close_notify (once), for the end of TCP that the caller sends right after;
// never waits.
void ferme_tls(SSL *ssl);
// Frees the connection's TLS side (the descriptor stays the caller's).
void libere_tls(SSL *ssl);
// Why the last failure of this thread's TLS calls happened, for a log line: OpenSSL's
// reason, at most 120 characters; the queue of errors is emptied.
QString raison_tls();
// True when the session holds bytes read from the socket that were not yet handed
// out: epoll does not see them.
bool tls_en_attente(SSL *ssl);
// True once the handshake has been completed.
bool poignee_faite(SSL *ssl);
