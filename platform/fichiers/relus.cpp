#include "platform/fichiers/relus.h"

#include "platform/fichiers/fichiers.h"
#include "platform/fichiers/identite.h"
#include "platform/texte/texte.h"

#include <QFile>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Files kept open by a FichiersRelus at most.
constexpr std::size_t relus_max = 8;

} // namespace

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
