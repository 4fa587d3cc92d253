#include "platform/tls.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>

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

QString empreinte_de(X509 *certificat)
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

} // namespace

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
    SSL_CTX_set_session_cache_mode(t->ctx_, SSL_SESS_CACHE_SERVER);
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
    t->empreinte_ = empreinte_de(SSL_CTX_get0_certificate(t->ctx_));
    ERR_clear_error();
    return t;
}

ContexteTls::~ContexteTls()
{
    SSL_CTX_free(ctx_);
}

SSL *ContexteTls::nouvelle_connexion(int fd) const
{
    SSL *ssl = SSL_new(ctx_);
    if (!ssl)
        return nullptr;
    if (SSL_set_fd(ssl, fd) != 1) {
        SSL_free(ssl);
        return nullptr;
    }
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

IssueTls ecrit_tls(SSL *ssl, const char *octets, int taille, int *ecrits)
{
    ERR_clear_error();
    errno = 0;
    const int r = SSL_write(ssl, octets, taille);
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
    SSL_shutdown(ssl);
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

bool poignee_faite(SSL *ssl)
{
    return SSL_is_init_finished(ssl);
}
