#include "platform/reseau/tls.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <sys/socket.h>

namespace {

// The reason of the oldest error in the queue, which is then emptied.
QString premiere_erreur()
{
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0)
        return QString();
    char texte[256];
    ERR_error_string_n(e, texte, sizeof texte);
    return QString::fromLatin1(texte);
}

// Whether the file can be opened for reading; the reason otherwise.
bool lisible(const QString &chemin, const QString &quoi, QString *raison)
{
    QFile f(chemin);
    if (!f.exists()) {
        *raison = quoi + QStringLiteral(" ") + chemin + QStringLiteral(" absent");
        return false;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        *raison = quoi + QStringLiteral(" ") + chemin + QStringLiteral(" illisible : ") + f.errorString();
        return false;
    }
    return true;
}

// Whether the bytes being written are followed at once by more of ours (an answer's
// last record, then close_notify, then the end of TCP): the kernel then holds a
// partial segment for them, and the three leave together.
thread_local bool suite_immediate = false;

// The sending side of a connection: the socket, written with send() so that the end
// of an answer can be held for what follows it.
int envoie_socket(BIO *bio, const char *octets, size_t taille, size_t *ecrits)
{
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t r = ::send(fd, octets, taille, MSG_NOSIGNAL | (suite_immediate ? MSG_MORE : 0));
        if (r >= 0) {
            *ecrits = static_cast<size_t>(r);
            return 1;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_write(bio);
        *ecrits = 0;
        return 0;
    }
}

long commande_envoi(BIO *, int commande, long, void *)
{
    return commande == BIO_CTRL_FLUSH ? 1 : 0;  // nothing is held on our side
}

int cree_envoi(BIO *bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD *methode_envoi()
{
    static BIO_METHOD *const methode = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "envoi");
        if (m) {
            BIO_meth_set_write_ex(m, envoie_socket);
            BIO_meth_set_ctrl(m, commande_envoi);
            BIO_meth_set_create(m, cree_envoi);
        }
        return m;
    }();
    return methode;
}

} // namespace

QString empreinte_sha256(X509 *certificat)
{
    unsigned char octets[EVP_MAX_MD_SIZE];
    unsigned int longueur = 0;
    if (X509_digest(certificat, EVP_sha256(), octets, &longueur) != 1)
        return QString();
    QString texte;
    for (unsigned int i = 0; i < longueur; ++i) {
        if (i > 0)
            texte += u':';
        texte += QStringLiteral("%1").arg(octets[i], 2, 16, QChar(u'0')).toUpper();
    }
    return texte;
}

std::shared_ptr<ContexteTls> ContexteTls::charge(const QString &certificat, const QString &cle, QString *raison)
{
    QString pourquoi;
    if (!lisible(certificat, QStringLiteral("certificat"), &pourquoi) || !lisible(cle, QStringLiteral("clé"), &pourquoi)) {
        if (raison)
            *raison = pourquoi;
        return nullptr;
    }
    ERR_clear_error();
    std::shared_ptr<ContexteTls> t(new ContexteTls);
    t->ctx_ = SSL_CTX_new(TLS_server_method());
    const auto echoue = [&](const QString &texte) {
        if (raison) {
            const QString detail = premiere_erreur();
            *raison = detail.isEmpty() ? texte : texte + QStringLiteral(" (") + detail + u')';
        }
        return nullptr;
    };
    if (!t->ctx_)
        return echoue(QStringLiteral("contexte TLS impossible"));
    SSL_CTX_set_min_proto_version(t->ctx_, TLS1_2_VERSION);
    // A browser that drops its connection without close_notify ends it as a plain
    // client's close would: not a failure.
    SSL_CTX_set_options(t->ctx_, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE
                                     | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // The chain is the one the file gives: not built again at every handshake.
    SSL_CTX_set_mode(t->ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER
                                  | SSL_MODE_RELEASE_BUFFERS | SSL_MODE_NO_AUTO_CHAIN);
    // Resumption rides on session tickets, which the client keeps: the server holds
    // no session of its own (no memory growing with the clients met, no sweeps of it).
    SSL_CTX_set_session_cache_mode(t->ctx_, SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_INTERNAL);
    // A read takes what the socket holds, not a record's header and then its body:
    // what is left over stays in the session (see tls_en_attente).
    SSL_CTX_set_read_ahead(t->ctx_, 1);
    const QByteArray c = QFile::encodeName(certificat);
    const QByteArray k = QFile::encodeName(cle);
    if (SSL_CTX_use_certificate_chain_file(t->ctx_, c.constData()) != 1)
        return echoue(QStringLiteral("certificat ") + certificat + QStringLiteral(" : ce n'est pas un certificat PEM"));
    std::FILE *f = std::fopen(k.constData(), "rb");
    EVP_PKEY *pkey = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f)
        std::fclose(f);
    if (!pkey)
        return echoue(QStringLiteral("clé ") + cle + QStringLiteral(" : ce n'est pas une clé privée PEM"));
    ERR_clear_error();
    const bool prise = SSL_CTX_use_PrivateKey(t->ctx_, pkey) == 1;
    EVP_PKEY_free(pkey);
    if (!prise || SSL_CTX_check_private_key(t->ctx_) != 1)
        return echoue(QStringLiteral("la clé ") + cle + QStringLiteral(" ne va pas avec le certificat ") + certificat);
    t->empreinte_ = empreinte_sha256(SSL_CTX_get0_certificate(t->ctx_));
    ERR_clear_error();
    return t;
}

ContexteTls::~ContexteTls()
{
    SSL_CTX_free(ctx_);
}

SSL *ContexteTls::nouvelle_connexion(int fd) const
{
    BIO_METHOD *envoi = methode_envoi();
    if (!envoi)
        return nullptr;
    SSL *ssl = SSL_new(ctx_);
    if (!ssl)
        return nullptr;
    BIO *lecture = BIO_new_socket(fd, BIO_NOCLOSE);
    BIO *ecriture = BIO_new(envoi);
    if (!lecture || !ecriture) {
        BIO_free(lecture);
        BIO_free(ecriture);
        SSL_free(ssl);
        return nullptr;
    }
    BIO_set_data(ecriture, reinterpret_cast<void *>(static_cast<intptr_t>(fd)));
    SSL_set_bio(ssl, lecture, ecriture);
    SSL_set_accept_state(ssl);
    return ssl;
}

namespace {

IssueTls issue_de(SSL *ssl, int r)
{
    switch (SSL_get_error(ssl, r)) {
    case SSL_ERROR_WANT_READ: return IssueTls::attend_lecture;
    case SSL_ERROR_WANT_WRITE: return IssueTls::attend_ecriture;
    case SSL_ERROR_ZERO_RETURN: return IssueTls::fin;
    case SSL_ERROR_SYSCALL:
        // The end of TCP without close_notify reads as an end; a reset as a failure.
        if (ERR_peek_error() == 0 && (errno == 0 || r == 0))
            return IssueTls::fin;
        return IssueTls::echec;
    default: return IssueTls::echec;
    }
}

} // namespace

IssueTls lit_tls(SSL *ssl, char *tampon, int taille, int *lus)
{
    ERR_clear_error();
    errno = 0;
    const int r = SSL_read(ssl, tampon, taille);
    if (r > 0) {
        *lus = r;
        return IssueTls::fait;
    }
    *lus = 0;
    return issue_de(ssl, r);
}

IssueTls ecrit_tls(SSL *ssl, const char *octets, int taille, int *ecrits, bool suivi)
{
    ERR_clear_error();
    errno = 0;
    suite_immediate = suivi;
    const int r = SSL_write(ssl, octets, taille);
    suite_immediate = false;
    if (r > 0) {
        *ecrits = r;
        return IssueTls::fait;
    }
    *ecrits = 0;
    return issue_de(ssl, r);
}

void ferme_tls(SSL *ssl)
{
    if (SSL_get_shutdown(ssl) & SSL_SENT_SHUTDOWN)
        return;
    ERR_clear_error();
    suite_immediate = true;  // the end of TCP follows
    SSL_shutdown(ssl);
    suite_immediate = false;
    ERR_clear_error();
}

void libere_tls(SSL *ssl)
{
    SSL_free(ssl);
}

QString raison_tls()
{
    QString texte = premiere_erreur();
    if (texte.isEmpty())
        texte = QStringLiteral("connexion interrompue pendant la poignée de main");
    return texte.left(120);
}

bool tls_en_attente(SSL *ssl)
{
    return SSL_has_pending(ssl) == 1;
}

bool poignee_faite(SSL *ssl)
{
    return SSL_is_init_finished(ssl);
}
