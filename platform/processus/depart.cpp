// The start of a command file, by glibc's posix_spawn.
#include "platform/processus/depart.h"

#include "platform/processus/verification.h"

#include <QByteArray>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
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

// posix_spawn of argv in `dossier`: stdin from /dev/null, every descriptor above 2
// closed, default signal dispositions and mask, a session of its own. Returns 0 (and
// the child's number in `pid`) or the errno, the exec's own included.
int engendre(const QByteArray &dossier, const std::vector<QByteArray> &arguments, pid_t &pid)
{
    std::vector<char *> argv;
    for (const auto &a : arguments)
        argv.push_back(const_cast<char *>(a.constData()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dossier.constData());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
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

} // namespace

int demarre_fichier(const QString &dossier, const QString &nom, Depart &depart)
{
    depart = Depart();
    QByteArray d, chemin;
    bool executable = false;
    if (const int refus = prepare_depart(dossier, nom, d, chemin, executable))
        return depart.resultat = refus;
    depart.debut = std::chrono::steady_clock::now();
    int erreur = ENOEXEC;
    if (executable)
        erreur = engendre(d, {chemin}, depart.pid);
    // A file the system cannot run itself (no "#!", say) is a shell script, as a shell
    // would take it; glibc's posix_spawn no longer makes that retry.
    if (erreur == ENOEXEC)
        erreur = engendre(d, {QByteArrayLiteral("/bin/sh"), chemin}, depart.pid);
    if (erreur != 0)
        depart.pid = 0;
    return depart.resultat = erreur != 0 ? numero_lancement(erreur) : 33;
}
