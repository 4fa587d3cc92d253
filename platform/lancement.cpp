#include "platform/lancement.h"

#include "platform/relais_signaux.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

std::set<pid_t> &enfants()
{
    static std::set<pid_t> liste;
    return liste;
}

void recolte()
{
    for (auto it = enfants().begin(); it != enfants().end();) {
        int etat = 0;
        const pid_t fini = ::waitpid(*it, &etat, WNOHANG);
        if (fini == *it || (fini < 0 && errno == ECHILD))
            it = enfants().erase(it);
        else
            ++it;
    }
}

// A SIGCHLD wakes the event loop, which reaps the children that ended.
void installe_recolte()
{
    static bool installee = false;
    if (!installee)
        installee = relaie_signaux({SIGCHLD}, SA_NOCLDSTOP, recolte);
}

int numero_erreur(int erreur)
{
    switch (erreur) {
    case ENOENT: return 2;
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: return 3;
    case EACCES: case EPERM: return 5;
    case ENOMEM: case EAGAIN: case E2BIG: return 8;
    case ETXTBSY: return 26;
    case ENOEXEC: return 11;
    default: return 11;
    }
}

// posix_spawn of argv in `dossier`: stdin from /dev/null, every descriptor above 2
// closed, default signal dispositions and mask. Returns 0 or the errno.
int engendre(const QByteArray &dossier, const std::vector<QByteArray> &arguments)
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
    sigfillset(&defaut);
    sigdelset(&defaut, SIGKILL);
    sigdelset(&defaut, SIGSTOP);
    sigemptyset(&vide);
    posix_spawnattr_setsigdefault(&attributs, &defaut);
    posix_spawnattr_setsigmask(&attributs, &vide);
    posix_spawnattr_setflags(&attributs, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

    pid_t pid = 0;
    const int resultat = ::posix_spawn(&pid, argv[0], &actions, &attributs, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributs);
    if (resultat == 0)
        enfants().insert(pid);
    return resultat;
}

} // namespace

namespace {

// The checks before a start: 0 with the file's path and whether it runs directly, or
// the error number.
int prepare(const QString &dossier, const QString &nom, QByteArray &d, QByteArray &chemin, bool &executable)
{
    const QString dossier_absolu = QDir(dossier).absolutePath();
    d = QFile::encodeName(dossier_absolu);
    struct stat info {};
    if (dossier.isEmpty() || ::stat(d.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return 3;
    if (nom.isEmpty() || nom.contains(u'/') || nom.contains(QChar(u'\0')))
        return 2;
    chemin = QFile::encodeName(dossier_absolu + u'/' + nom);
    if (::stat(chemin.constData(), &info) != 0)
        return numero_erreur(errno);
    if (!S_ISREG(info.st_mode))
        return 31;
    executable = ::access(chemin.constData(), X_OK) == 0;
    if (!executable && ::access(chemin.constData(), R_OK) != 0)
        return 5;
    return 0;
}

} // namespace

int verifie_fichier(const QString &dossier, const QString &nom)
{
    QByteArray d, chemin;
    bool executable = false;
    return prepare(dossier, nom, d, chemin, executable);
}

int lance_fichier(const QString &dossier, const QString &nom)
{
    installe_recolte();
    recolte();
    QByteArray d, chemin;
    bool executable = false;
    if (const int refus = prepare(dossier, nom, d, chemin, executable))
        return refus;
    int erreur = ENOEXEC;
    if (executable)
        erreur = engendre(d, {chemin});
    if (erreur == ENOEXEC)
        erreur = engendre(d, {QByteArrayLiteral("/bin/sh"), chemin});
    return erreur == 0 ? 33 : numero_erreur(erreur);
}

int enfants_en_cours()
{
    recolte();
    return static_cast<int>(enfants().size());
}
