#include "platform/reseau/certificats.h"

#include "platform/reseau/tls.h"

#include <QFile>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct LibereX509 {
    void operator()(X509 *x) const { X509_free(x); }
};
struct LibereCle {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using Certificat = std::unique_ptr<X509, LibereX509>;
using Cle = std::unique_ptr<EVP_PKEY, LibereCle>;

Certificat lit_certificat(const QString &chemin)
{
    FILE *f = std::fopen(QFile::encodeName(chemin).constData(), "re");
    if (!f)
        return nullptr;
    Certificat c(PEM_read_X509(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    ERR_clear_error();
    return c;
}

Cle lit_cle(const QString &chemin)
{
    FILE *f = std::fopen(QFile::encodeName(chemin).constData(), "re");
    if (!f)
        return nullptr;
    Cle k(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    ERR_clear_error();
    return k;
}

// Writes the certificate beside `chemin` under a name of its own, with the mode of
// the file in place, then puts it in its place.
bool ecrit_a_la_place(X509 *c, const QString &chemin, QString *raison)
{
    const QByteArray nom = QFile::encodeName(chemin);
    struct stat avant {};
    const mode_t mode = ::stat(nom.constData(), &avant) == 0 ? (avant.st_mode & 07777) : 0644;
    const QByteArray temporaire = nom + ".renouvellement";
    const int fd = ::open(temporaire.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        *raison = QStringLiteral("impossible d'écrire ") + QFile::decodeName(temporaire);
        return false;
    }
    FILE *f = ::fdopen(fd, "w");
    const bool ecrit = f && PEM_write_X509(f, c) == 1 && std::fflush(f) == 0 && ::fsync(fd) == 0;
    if (f)
        std::fclose(f);
    else
        ::close(fd);
    if (!ecrit || ::fchmodat(AT_FDCWD, temporaire.constData(), mode, 0) != 0
        || ::rename(temporaire.constData(), nom.constData()) != 0) {
        ::unlink(temporaire.constData());
        *raison = QStringLiteral("impossible de remplacer ") + chemin;
        return false;
    }
    return true;
}

} // namespace

QString empreinte_fichier(const QString &chemin)
{
    const Certificat c = lit_certificat(chemin);
    return c ? empreinte_sha256(c.get()) : QString();
}

std::optional<long long> secondes_restantes(const QString &chemin)
{
    const Certificat c = lit_certificat(chemin);
    if (!c)
        return std::nullopt;
    int jours = 0, secondes = 0;
    if (ASN1_TIME_diff(&jours, &secondes, nullptr, X509_get0_notAfter(c.get())) != 1)
        return std::nullopt;
    return static_cast<long long>(jours) * 86400 + secondes;
}

bool renouvelle_certificat(const QString &certificat, const QString &autorite, const QString &cle_autorite, int jours,
                           QString *raison)
{
    const Certificat ancien = lit_certificat(certificat);
    if (!ancien) {
        *raison = QStringLiteral("certificat ") + certificat + QStringLiteral(" illisible");
        return false;
    }
    const Certificat ca = lit_certificat(autorite);
    if (!ca) {
        *raison = QStringLiteral("certificat de l'autorité ") + autorite + QStringLiteral(" absent ou illisible");
        return false;
    }
    EVP_PKEY *publique_ca = X509_get0_pubkey(ca.get());
    if (!publique_ca || X509_verify(ancien.get(), publique_ca) != 1
        || X509_NAME_cmp(X509_get_issuer_name(ancien.get()), X509_get_subject_name(ca.get())) != 0) {
        ERR_clear_error();
        *raison = QStringLiteral("le certificat ") + certificat + QStringLiteral(" n'est pas signé par l'autorité ")
                  + autorite;
        return false;
    }
    const Cle cle_ca = lit_cle(cle_autorite);
    if (!cle_ca) {
        *raison = QStringLiteral("clé de l'autorité ") + cle_autorite + QStringLiteral(" absente ou illisible");
        return false;
    }
    if (X509_check_private_key(ca.get(), cle_ca.get()) != 1) {
        ERR_clear_error();
        *raison = QStringLiteral("la clé ") + cle_autorite + QStringLiteral(" n'est pas celle de l'autorité");
        return false;
    }

    Certificat neuf(X509_new());
    unsigned char serie[16];
    bool fait = neuf && RAND_bytes(serie, sizeof serie) == 1;
    if (fait) {
        serie[0] &= 0x7f;  // a positive number
        BIGNUM *n = BN_bin2bn(serie, sizeof serie, nullptr);
        fait = n && BN_to_ASN1_INTEGER(n, X509_get_serialNumber(neuf.get())) != nullptr;
        BN_free(n);
    }
    // From a few minutes ago, for clocks a little behind this one.
    fait = fait && X509_set_version(neuf.get(), 2) == 1
           && X509_gmtime_adj(X509_getm_notBefore(neuf.get()), -300) != nullptr
           && X509_gmtime_adj(X509_getm_notAfter(neuf.get()), static_cast<long>(jours) * 86400) != nullptr
           && X509_set_subject_name(neuf.get(), X509_get_subject_name(ancien.get())) == 1
           && X509_set_issuer_name(neuf.get(), X509_get_subject_name(ca.get())) == 1
           && X509_set_pubkey(neuf.get(), X509_get0_pubkey(ancien.get())) == 1;
    // The names, the uses and the key identifiers of the certificate it replaces.
    for (int i = 0; fait && i < X509_get_ext_count(ancien.get()); ++i)
        fait = X509_add_ext(neuf.get(), X509_get_ext(ancien.get(), i), -1) == 1;
    fait = fait && X509_sign(neuf.get(), cle_ca.get(), EVP_sha256()) > 0;
    ERR_clear_error();
    if (!fait) {
        *raison = QStringLiteral("le nouveau certificat n'a pas pu être signé");
        return false;
    }
    return ecrit_a_la_place(neuf.get(), certificat, raison);
}
