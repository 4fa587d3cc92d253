#include "platform/fichiers/fichiers.h"

#include "platform/texte/texte.h"

#include <algorithm>

#include <QFile>
#include <QStringEncoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file name in the system's encoding, on the stack when it is short: reaching a
// file allocates nothing for its name.
class NomSysteme {
public:
    explicit NomSysteme(const QString &chemin)
    {
        QStringEncoder codeur(QStringConverter::Utf8);
        if (codeur.requiredSpace(chemin.size()) < static_cast<qsizetype>(sizeof court_)) {
            *codeur.appendToBuffer(court_, chemin) = '\0';
            nom_ = court_;
        } else {
            long_ = QFile::encodeName(chemin);
            nom_ = long_.constData();
        }
    }
    const char *constData() const { return nom_; }

private:
    char court_[512];
    QByteArray long_;
    const char *nom_;
};

bool meme_instant(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// a at least a second before b.
bool une_seconde_avant(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec - 1 || (a.tv_sec == b.tv_sec - 1 && a.tv_nsec <= b.tv_nsec);
}

// Files kept open by a FichiersRelus at most.
constexpr std::size_t relus_max = 8;

} // namespace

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

bool identite_fichier(const QString &chemin, IdentiteFichier &identite)
{
    struct stat info {};
    if (::stat(NomSysteme(chemin).constData(), &info) != 0)
        return false;
    identite = {static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)};
    return true;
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

bool lit_fin_de_fichier(const QString &chemin, qsizetype plafond, QByteArray &contenu, long long *debut,
                        long long *avant, LignesComptees &compte)
{
    *debut = 0;
    *avant = 0;
    contenu.clear();
    const NomSysteme nom(chemin);
    const int fd = ::open(nom.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    const long long taille = static_cast<long long>(info.st_size);
    const auto lit_a = [fd](char *ou, long long combien, long long depuis) {
        long long fait = 0;
        while (fait < combien) {
            const ssize_t n = ::pread(fd, ou + fait, static_cast<size_t>(combien - fait), depuis + fait);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n == 0 ? fait : -1LL;
            fait += n;
        }
        return fait;
    };
    // One byte more than the window, before it: a window that starts a line keeps it.
    long long depuis = taille > plafond ? taille - plafond - 1 : 0;
    QByteArray lu;
    lu.resize(static_cast<qsizetype>(taille - depuis));
    const long long n = lit_a(lu.data(), lu.size(), depuis);
    if (n < 0) {
        ::close(fd);
        return false;
    }
    lu.truncate(static_cast<qsizetype>(n));
    if (depuis > 0) {
        // Whole lines only: from just after the first line end of what was read.
        const qsizetype lf = lu.indexOf('\n');
        lu = lf < 0 ? QByteArray() : lu.mid(lf + 1);
        depuis = lf < 0 ? taille : depuis + lf + 1;
        // The line ends before it, counted from where the last count of this file stopped.
        const bool meme = compte.peripherique == static_cast<unsigned long long>(info.st_dev)
                          && compte.noeud == static_cast<unsigned long long>(info.st_ino) && compte.jusqu_a <= depuis;
        if (!meme)
            compte = {static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino), 0, 0};
        std::vector<char> bloc(1 << 20);
        while (compte.jusqu_a < depuis) {
            const long long voulu = std::min<long long>(static_cast<long long>(bloc.size()), depuis - compte.jusqu_a);
            const long long k = lit_a(bloc.data(), voulu, compte.jusqu_a);
            if (k <= 0) {
                ::close(fd);
                compte = {};
                return false;
            }
            compte.lignes += std::count(bloc.data(), bloc.data() + k, '\n');
            compte.jusqu_a += k;
        }
        *avant = compte.lignes;
    }
    ::close(fd);
    *debut = depuis;
    contenu = std::move(lu);
    return true;
}

void releve_limite_fichiers()
{
    struct rlimit limite {};
    if (::getrlimit(RLIMIT_NOFILE, &limite) == 0 && limite.rlim_cur < limite.rlim_max) {
        limite.rlim_cur = limite.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limite);
    }
}

FichiersRelus::~FichiersRelus()
{
    for (const Ouvert &o : ouverts_)
        ::close(o.fd);
}

void FichiersRelus::oublie(std::size_t i)
{
    ::close(ouverts_[i].fd);
    ouverts_.erase(ouverts_.begin() + static_cast<std::ptrdiff_t>(i));
}

bool FichiersRelus::lit(const QString &chemin, QByteArray &contenu, uint64_t lot)
{
    contenu.truncate(0);  // its buffer stays, for a caller that reads into it again and again
    std::size_t i = 0;
    while (i < ouverts_.size() && !meme_texte(ouverts_[i].chemin, chemin))
        ++i;
    if (lot != 0 && i < ouverts_.size() && ouverts_[i].lot == lot) {
        contenu = ouverts_[i].lu;  // seen unchanged at this very moment
        return true;
    }
    // A name kept open keeps its system form; another is encoded now.
    const QByteArray nom = i < ouverts_.size() ? ouverts_[i].nom : QFile::encodeName(chemin);
    struct stat info {};
    // The name is looked at first: a pipe or a device under it is never opened.
    if (::stat(nom.constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        if (i < ouverts_.size())
            oublie(i);
        return false;
    }
    const auto peripherique = static_cast<unsigned long long>(info.st_dev);
    const auto noeud = static_cast<unsigned long long>(info.st_ino);
    if (i < ouverts_.size() && (ouverts_[i].peripherique != peripherique || ouverts_[i].noeud != noeud)) {
        oublie(i);  // another file took the name
        i = ouverts_.size();
    }
    if (i == ouverts_.size()) {
        const int fd = ::open(nom.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            return false;
        struct stat ouvert {};
        // The name may have changed hands between the stat and the open: read it the
        // plain way then, once.
        if (::fstat(fd, &ouvert) != 0 || !S_ISREG(ouvert.st_mode) || ouvert.st_dev != info.st_dev
            || ouvert.st_ino != info.st_ino) {
            ::close(fd);
            return lit_fichier(chemin, contenu);
        }
        if (ouverts_.size() >= relus_max)
            oublie(0);
        Ouvert nouveau;
        nouveau.chemin = chemin;
        nouveau.nom = nom;
        nouveau.fd = fd;
        nouveau.peripherique = peripherique;
        nouveau.noeud = noeud;
        ouverts_.push_back(std::move(nouveau));
        i = ouverts_.size() - 1;
    }
    Ouvert &o = ouverts_[i];
    if (o.sur && o.taille == static_cast<long long>(info.st_size) && meme_instant(o.modifie, info.st_mtim)
        && meme_instant(o.change, info.st_ctim)) {
        contenu = o.lu;
        o.lot = lot;
        return true;
    }
    o.lot = 0;
    o.lu = QByteArray();  // its bytes may be the caller's buffer: not kept across the read
    timespec lecture{};
    ::clock_gettime(CLOCK_REALTIME, &lecture);
    const int fd = o.fd;
    contenu.resize(static_cast<qsizetype>(info.st_size));
    qsizetype total = 0;
    while (total < contenu.size()) {
        const ssize_t n = ::pread(fd, contenu.data() + total, static_cast<size_t>(contenu.size() - total), total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            contenu.clear();
            oublie(i);
            return false;
        }
        if (n == 0)
            break;  // cut short since the stat
        total += n;
    }
    contenu.truncate(total);
    o.taille = static_cast<long long>(total);
    o.modifie = info.st_mtim;
    o.change = info.st_ctim;
    o.sur = total == static_cast<qsizetype>(info.st_size) && une_seconde_avant(info.st_mtim, lecture)
             && une_seconde_avant(info.st_ctim, lecture);
    if (o.sur) {
        o.lu = contenu;
        o.lot = lot;
    }
    return true;
}

CopiesFichiers::Copie *CopiesFichiers::cherche(const QString &chemin, IdentiteFichier &identite, uint64_t lot)
{
    std::size_t i = copies_.size();
    while (i > 0 && !meme_texte(copies_[i - 1].chemin, chemin))
        --i;
    if (i == 0)
        return nullptr;
    --i;
    const auto inchange = [&chemin](const IdentiteFichier &f) {
        struct stat info {};
        // The name itself, not what a link would lead to.
        return ::lstat(NomSysteme(chemin).constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1
               && static_cast<unsigned long long>(info.st_dev) == f.peripherique
               && static_cast<unsigned long long>(info.st_ino) == f.noeud
               && static_cast<long long>(info.st_size) == f.taille && meme_instant(info.st_mtim, f.modifie)
               && meme_instant(info.st_ctim, f.change);
    };
    // A name already found unchanged at this very moment is not looked at again.
    if (!(lot != 0 && copies_[i].lot == lot) && !inchange(copies_[i].fichier)) {
        copies_.erase(copies_.begin() + static_cast<std::ptrdiff_t>(i));
        return nullptr;
    }
    copies_[i].lot = lot;
    if (i + 1 != copies_.size())
        std::rotate(copies_.begin() + static_cast<std::ptrdiff_t>(i),
                    copies_.begin() + static_cast<std::ptrdiff_t>(i) + 1, copies_.end());
    identite = copies_.back().fichier;
    return &copies_.back();
}

const QByteArray *CopiesFichiers::trouve(const QString &chemin, IdentiteFichier &identite, uint64_t lot)
{
    Copie *c = cherche(chemin, identite, lot);
    return c ? &c->octets : nullptr;
}

const QByteArray *CopiesFichiers::trouve_apres(const QString &chemin, const QByteArray &avant,
                                               IdentiteFichier &identite, uint64_t lot)
{
    Copie *c = cherche(chemin, identite, lot);
    if (!c)
        return nullptr;
    if (c->jointe.isNull() || c->avant != avant) {
        c->avant = avant;
        c->jointe = avant + c->octets;
    }
    return &c->jointe;
}

void CopiesFichiers::garde(const QString &chemin, const IdentiteFichier &lu, const timespec &debut_lecture,
                           const QByteArray &octets)
{
    if (lu.par_lien || lu.noms != 1 || lu.taille < 0 || lu.taille > taille_max
        || !une_seconde_avant(lu.modifie, debut_lecture) || !une_seconde_avant(lu.change, debut_lecture))
        return;
    for (std::size_t i = 0; i < copies_.size(); ++i)
        if (meme_texte(copies_[i].chemin, chemin)) {
            copies_.erase(copies_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    if (copies_.size() >= copies_max)
        copies_.erase(copies_.begin());
    copies_.push_back({chemin, lu, octets, 0});
}
