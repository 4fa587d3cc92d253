#include "platform/fichiers/fin_de_fichier.h"

#include "platform/fichiers/nom_systeme.h"

#include <algorithm>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
