// The start of a command file, by glibc's posix_spawn.
#include "platform/processus/depart.h"

#include "platform/processus/verification.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// Every signal but SIGKILL and SIGSTOP. sigfillset leaves out the two that glibc
// keeps for itself (32 and 33), and glibc's posix_spawn makes those that are not in
// the set of defaults ignored in the child, which an exec keeps: their bits are set
// here directly (sigaddset refuses them), so that the command gets every disposition
// at its default.
void tous_les_signaux(sigset_t &ensemble)
{
    sigfillset(&ensemble);
    sigdelset(&ensemble, SIGKILL);
    sigdelset(&ensemble, SIGSTOP);
    constexpr int bits = 8 * sizeof ensemble.__val[0];
    for (int signal = 1; signal < SIGRTMIN; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            ensemble.__val[(signal - 1) / bits] |= 1UL << ((signal - 1) % bits);
}

// posix_spawn of argv in `dossier`: stdin from /dev/null, stdout and stderr to
// `sortie` (a descriptor of the caller, -1 for /dev/null), every descriptor above 2
// closed, default signal dispositions and mask, a session of its own. Returns 0 (and
// the child's number in `pid`) or the errno, the exec's own included.
int engendre(const QByteArray &dossier, const std::vector<QByteArray> &arguments, int sortie, pid_t &pid)
{
    std::vector<char *> argv;
    for (const auto &a : arguments)
        argv.push_back(const_cast<char *>(a.constData()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dossier.constData());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (sortie >= 0) {
        posix_spawn_file_actions_adddup2(&actions, sortie, 1);
        posix_spawn_file_actions_adddup2(&actions, sortie, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributs;
    posix_spawnattr_init(&attributs);
    sigset_t defaut, vide;
    tous_les_signaux(defaut);
    sigemptyset(&vide);
    posix_spawnattr_setsigdefault(&attributs, &defaut);
    posix_spawnattr_setsigmask(&attributs, &vide);
    posix_spawnattr_setflags(&attributs, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

    const int resultat = ::posix_spawn(&pid, argv[0], &actions, &attributs, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributs);
    return resultat;
}

// The interpreter that the first line of `chemin` names after "#!": its bytes up to
// the first blank or line feed, as the system reads them (a CR stays part of it).
QByteArray interpreteur_de(const QByteArray &chemin)
{
    const int fd = ::open(chemin.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    char tete[256];
    const ssize_t lus = ::read(fd, tete, sizeof tete);
    ::close(fd);
    if (lus < 2 || tete[0] != '#' || tete[1] != '!')
        return {};
    ssize_t i = 2;
    while (i < lus && (tete[i] == ' ' || tete[i] == '\t'))
        ++i;
    const ssize_t debut = i;
    while (i < lus && tete[i] != ' ' && tete[i] != '\t' && tete[i] != '\n' && tete[i] != '\0')
        ++i;
    return QByteArray(tete + debut, i - debut);
}

} // namespace

int demarre_fichier(const QString &dossier, const QString &nom, const QByteArray &sortie, Depart &depart)
{
    depart = Depart();
    QByteArray d, chemin;
    bool executable = false;
    if (const int refus = prepare_depart(dossier, nom, d, chemin, executable))
        return depart.resultat = refus;
    // Opened here, closed on exec in every other child: a start that cannot have its
    // output file runs all the same, its output lost.
    const int fichier = sortie.isEmpty()
                            ? -1
                            : ::open(sortie.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    depart.debut = std::chrono::steady_clock::now();
    int erreur = ENOEXEC;
    if (executable)
        erreur = engendre(d, {chemin}, fichier, depart.pid);
    // A file the system cannot run itself (no "#!", say) is a shell script, as a shell
    // would take it; glibc's posix_spawn no longer makes that retry.
    if (erreur == ENOEXEC)
        erreur = engendre(d, {QByteArrayLiteral("/bin/sh"), chemin}, fichier, depart.pid);
    if (fichier >= 0)
        ::close(fichier);
    if (erreur == 0)
        return depart.resultat = 33;
    depart.pid = 0;
    depart.erreur = erreur;
    // The file was found by the checks: a file the exec does not find is the
    // interpreter of its first line.
    if (erreur == ENOENT)
        depart.interpreteur = interpreteur_de(chemin);
    if (!sortie.isEmpty())
        ::unlink(sortie.constData());
    return depart.resultat = numero_lancement(erreur);
}
