#include "platform/fichiers/sorties.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The watch rests this long after each look, so that a command writing without pause
// costs the server a few looks a second, not one a write.
constexpr int repos_ms = 50;

// The run number a file name stands for: digits only, no leading zero.
bool numero_de(const char *nom, uint64_t &numero)
{
    const char *fin = nom;
    while (*fin >= '0' && *fin <= '9')
        ++fin;
    if (fin == nom || *fin != '\0' || (nom[0] == '0'))
        return false;
    return std::from_chars(nom, fin, numero).ec == std::errc();
}

QByteArray nom_de(uint64_t numero)
{
    return QByteArray::number(static_cast<qulonglong>(numero));
}

} // namespace

Sorties::Sorties(const QString &dossier)
{
    dossier_ = QFile::encodeName(dossier);
    if (!dossier_.endsWith('/'))
        dossier_ += '/';
    ::mkdir(dossier_.constData(), 0700);
    dossier_fd_ = ::open(dossier_.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dossier_fd_ < 0)
        return;
    if (DIR *d = ::fdopendir(::dup(dossier_fd_))) {
        while (const dirent *e = ::readdir(d)) {
            uint64_t n = 0;
            struct stat info {};
            if (!numero_de(e->d_name, n) || ::fstatat(dossier_fd_, e->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0
                || !S_ISREG(info.st_mode))
                continue;
            const long long disque = static_cast<long long>(info.st_blocks) * 512;
            fichiers_[n].disque = disque;
            total_ += disque;
            dernier_ = std::max(dernier_, n);
        }
        ::closedir(d);
    }
    veille_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (veille_fd_ >= 0 && ::inotify_add_watch(veille_fd_, dossier_.constData(), IN_MODIFY) < 0) {
        ::close(veille_fd_);
        veille_fd_ = -1;
    }
    if (veille_fd_ >= 0) {
        veille_ = new QSocketNotifier(veille_fd_, QSocketNotifier::Read, &contexte_);
        QObject::connect(veille_, &QSocketNotifier::activated, &contexte_, [this] { lit_evenements(); });
    }
    repos_.setSingleShot(true);
    repos_.setInterval(repos_ms);
    QObject::connect(&repos_, &QTimer::timeout, &contexte_, [this] {
        if (veille_)
            veille_->setEnabled(true);
    });
    retire(elague());
}

Sorties::~Sorties()
{
    delete veille_;
    if (veille_fd_ >= 0)
        ::close(veille_fd_);
    if (dossier_fd_ >= 0)
        ::close(dossier_fd_);
}

QByteArray Sorties::chemin(uint64_t numero) const
{
    return dossier_ + nom_de(numero);
}

std::vector<QByteArray> Sorties::reserve(uint64_t numero)
{
    if (dossier_fd_ < 0)
        return {};
    Fichier &f = fichiers_[numero];
    f.en_cours = true;
    dernier_ = std::max(dernier_, numero);
    std::vector<QByteArray> chemins = elague();
    for (QByteArray &nom : chemins)
        nom.prepend(dossier_);
    return chemins;
}

void Sorties::abandonne(uint64_t numero)
{
    const auto it = fichiers_.find(numero);
    if (it == fichiers_.end())
        return;
    total_ -= it->second.disque;
    fichiers_.erase(it);
}

void Sorties::finit(uint64_t numero)
{
    const auto it = fichiers_.find(numero);
    if (it == fichiers_.end())
        return;
    it->second.en_cours = false;
    // A file the watch never saw written is empty: nothing to look at. One whose write
    // the watch has not told yet is bounded when it does.
    if (it->second.ecrit)
        borne_fichier(numero);
    retire(elague());
}

void Sorties::borne_fichier(uint64_t numero)
{
    const auto it = fichiers_.find(numero);
    if (it == fichiers_.end())
        return;
    const QByteArray nom = nom_de(numero);
    struct stat info {};
    long long disque = 0;
    if (::fstatat(dossier_fd_, nom.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
        disque = static_cast<long long>(info.st_blocks) * 512;
        if (disque > borne && info.st_size > garde) {
            const int fd = ::openat(dossier_fd_, nom.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd >= 0) {
                // Whole blocks only: the last `garde` bytes and the block they start in stay.
                const off_t jusqu_a = (info.st_size - garde) / 4096 * 4096;
                if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, jusqu_a) == 0
                    && ::fstat(fd, &info) == 0)
                    disque = static_cast<long long>(info.st_blocks) * 512;
                ::close(fd);
            }
        }
    }
    total_ += disque - it->second.disque;
    it->second.disque = disque;
}

std::vector<QByteArray> Sorties::elague()
{
    std::vector<QByteArray> noms;
    for (auto it = fichiers_.begin();
         it != fichiers_.end() && (fichiers_.size() > fichiers_max || total_ > dossier_max);) {
        if (it->second.en_cours) {
            ++it;
            continue;
        }
        noms.push_back(nom_de(it->first));
        total_ -= it->second.disque;
        it = fichiers_.erase(it);
    }
    return noms;
}

void Sorties::retire(const std::vector<QByteArray> &noms)
{
    for (const QByteArray &nom : noms)
        ::unlinkat(dossier_fd_, nom.constData(), 0);
}

void Sorties::lit_evenements()
{
    alignas(inotify_event) char tampon[16384];
    std::vector<uint64_t> vus;
    bool debordement = false;
    for (;;) {
        const ssize_t lus = ::read(veille_fd_, tampon, sizeof tampon);
        if (lus <= 0)
            break;
        for (ssize_t i = 0; i < lus;) {
            const auto *e = reinterpret_cast<const inotify_event *>(tampon + i);
            uint64_t n = 0;
            if (e->mask & IN_Q_OVERFLOW)
                debordement = true;
            else if (e->len > 0 && numero_de(e->name, n) && (vus.empty() || vus.back() != n))
                vus.push_back(n);
            i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    if (debordement) {
        vus.clear();
        for (const auto &[n, f] : fichiers_)
            vus.push_back(n);
    }
    for (const uint64_t n : vus) {
        // A file of a run this server did not start (one that outlived an earlier
        // server, say) is bounded as well, once it is known.
        if (!fichiers_.count(n)) {
            struct stat info {};
            if (::fstatat(dossier_fd_, nom_de(n).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
                || !S_ISREG(info.st_mode))
                continue;
            fichiers_[n];
        }
        fichiers_[n].ecrit = true;
        borne_fichier(n);
    }
    if (veille_ && !vus.empty()) {
        veille_->setEnabled(false);
        repos_.start();
    }
}

Sorties::Fin Sorties::fin(uint64_t numero, qsizetype plafond) const
{
    Fin f;
    if (dossier_fd_ < 0)
        return f;
    const int fd = ::openat(dossier_fd_, nom_de(numero).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return f;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const long long taille = info.st_size;
        const long long longueur = std::min<long long>(taille, plafond);
        f.octets.resize(longueur);
        const ssize_t lus = ::pread(fd, f.octets.data(), longueur, taille - longueur);
        if (lus >= 0) {
            f.octets.truncate(lus);
            f.plus_anciens = taille - longueur;
            f.existe = true;
        }
    }
    ::close(fd);
    return f;
}

long long Sorties::disque(uint64_t numero) const
{
    struct stat info {};
    if (dossier_fd_ < 0 || ::fstatat(dossier_fd_, nom_de(numero).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    return static_cast<long long>(info.st_blocks) * 512;
}
