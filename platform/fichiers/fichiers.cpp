// Whole reads and appends, on descriptors opened without blocking.
#include "platform/fichiers/fichiers.h"

#include "platform/fichiers/nom_systeme.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool ecrit_tout(int fd, const QByteArray &octets)
{
    const char *p = octets.constData();
    qsizetype reste = octets.size();
    while (reste > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(reste));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        reste -= n;
    }
    return true;
}

bool ajoute_au_fichier(const QString &chemin, const QByteArray &octets, unsigned mode)
{
    const NomSysteme nom(chemin);
    // Never blocks on a pipe or device standing under the name: only a regular file is
    // written.
    const int fd = ::open(nom.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                          static_cast<mode_t>(mode));
    if (fd < 0)
        return false;
    struct stat avant {};
    bool ok = ::fstat(fd, &avant) == 0 && S_ISREG(avant.st_mode);
    if (ok && !ecrit_tout(fd, octets)) {
        // Never leave half an entry behind.
        if (::ftruncate(fd, avant.st_size) != 0) {
        }
        ok = false;
    }
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

bool remplace_fichier(const QString &chemin, const QByteArray &octets, unsigned mode)
{
    const NomSysteme nom(chemin);
    const QByteArray temporaire = QByteArray(nom.constData()) + ".nouveau";
    const int fd = ::open(temporaire.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                          static_cast<mode_t>(mode));
    if (fd < 0)
        return false;
    bool ok = ecrit_tout(fd, octets) && ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::rename(temporaire.constData(), nom.constData()) == 0)
        return true;
    ::unlink(temporaire.constData());
    return false;
}

bool nom_absent(const QString &chemin)
{
    struct stat info {};
    return ::lstat(NomSysteme(chemin).constData(), &info) != 0 && errno == ENOENT;
}

namespace {

// What lit_fichier does; on failure *erreur receives the system's error number of the
// call that failed, EISDIR for a folder, or -1 for another kind of file than a regular one.
bool lit_regulier(const QString &chemin, QByteArray &contenu, IdentiteFichier *identite, int *erreur,
                  qsizetype debut = 0)
{
    const NomSysteme nom(chemin);
    // A named pipe would block the open until a writer came, a device could be
    // anything: opened without blocking, only a regular file is read. The name is
    // opened as it is first, so the caller learns whether it was a symbolic link.
    constexpr int drapeaux = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    bool par_lien = false;
    int fd = ::open(nom.constData(), drapeaux | O_NOFOLLOW);
    if (fd < 0 && errno == ELOOP) {
        par_lien = true;
        fd = ::open(nom.constData(), drapeaux);
    }
    if (fd < 0) {
        *erreur = errno;
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *erreur = info.st_mode == 0 ? errno : (S_ISDIR(info.st_mode) ? EISDIR : -1);  // st_mode 0: fstat failed
        ::close(fd);
        return false;
    }
    if (identite)
        *identite = {static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino),
                     static_cast<unsigned long long>(info.st_nlink), par_lien,
                     static_cast<long long>(info.st_size), info.st_mtim, info.st_ctim};
    // The bytes land after the first `debut` bytes of contenu, which stay.
    QByteArray lu = debut > 0 ? std::move(contenu) : QByteArray();
    const qsizetype attendu = debut + static_cast<qsizetype>(info.st_size);
    lu.resize(attendu);
    qsizetype total = debut;
    for (;;) {
        // The size read at the open is the file's: no further read just to see its end.
        if (total == lu.size() && total > debut && total == attendu)
            break;
        if (total == lu.size())
            lu.resize(lu.size() + 4096); // a file of unknown size (procfs) or one that grew
        const ssize_t n = ::read(fd, lu.data() + total, static_cast<size_t>(lu.size() - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *erreur = errno;
            ::close(fd);
            if (debut > 0) {
                lu.truncate(debut);
                contenu = std::move(lu);
            }
            return false;
        }
        if (n == 0)
            break;
        total += n;
    }
    ::close(fd);
    lu.truncate(total);
    contenu = std::move(lu);
    return true;
}

} // namespace

bool lit_fichier(const QString &chemin, QByteArray &contenu, IdentiteFichier *identite)
{
    int erreur = 0;
    return lit_regulier(chemin, contenu, identite, &erreur);
}

bool lit_fichier_a_la_suite(const QString &chemin, QByteArray &contenu, IdentiteFichier *identite)
{
    int erreur = 0;
    return lit_regulier(chemin, contenu, identite, &erreur, contenu.size());
}

bool lit_fichier_avec_raison(const QString &chemin, QByteArray &contenu, QString *raison)
{
    int erreur = 0;
    if (lit_regulier(chemin, contenu, nullptr, &erreur))
        return true;
    if (raison)
        *raison = erreur < 0 ? QStringLiteral("ce n'est pas un fichier ordinaire (tube, socket ou périphérique)")
                             : raison_systeme(erreur);
    return false;
}

QString raison_systeme(int erreur)
{
    return erreur == 0 ? QStringLiteral("échec sans numéro d'erreur du système")
                       : QString::fromLocal8Bit(std::strerror(erreur));
}
