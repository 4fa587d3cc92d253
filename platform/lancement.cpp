#include "platform/lancement.h"

#include "platform/relais_signaux.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

extern char **environ;

namespace {

using horloge = std::chrono::steady_clock;

// One child started and not yet reaped.
struct Enfant {
    horloge::time_point debut;
    const void *proprietaire = nullptr;
    SuiteCommande suite;   // empty once its owner is gone
    int pidfd = -1;        // readable once the child has ended; -1: reaped on SIGCHLD
    QSocketNotifier *veille = nullptr;
};

// The children started and not yet reaped, by process number: a record each while it
// runs, none once reaped.
std::unordered_map<pid_t, Enfant> &enfants()
{
    static std::unordered_map<pid_t, Enfant> liste;
    return liste;
}

// Children without a pidfd, reaped when a SIGCHLD comes.
std::unordered_set<pid_t> &sans_pidfd()
{
    static std::unordered_set<pid_t> liste;
    return liste;
}

// The end of child `pid`, reaped with wait status `etat`: its record goes, then its
// owner hears of it.
void termine_enfant(pid_t pid, int etat)
{
    const auto it = enfants().find(pid);
    if (it == enfants().end())
        return;
    Enfant e = std::move(it->second);
    enfants().erase(it);
    sans_pidfd().erase(pid);
    if (e.veille) {
        e.veille->setEnabled(false);
        e.veille->deleteLater();
    }
    if (e.pidfd >= 0)
        ::close(e.pidfd);
    if (!e.suite)
        return;
    FinCommande fin;
    fin.par_signal = WIFSIGNALED(etat);
    fin.numero = fin.par_signal ? WTERMSIG(etat) : WEXITSTATUS(etat);
    fin.duree = horloge::now() - e.debut;
    e.suite(fin);
}

// Reaps child `pid` when it has ended; true when it is gone.
bool recolte_un(pid_t pid)
{
    int etat = 0;
    const pid_t fini = ::waitpid(pid, &etat, WNOHANG);
    if (fini == pid) {
        termine_enfant(pid, etat);
        return true;
    }
    if (fini < 0 && errno == ECHILD) {
        // Reaped by someone else: its end is unknown, its record goes all the same.
        const auto it = enfants().find(pid);
        if (it != enfants().end())
            it->second.suite = nullptr;
        termine_enfant(pid, 0);
        return true;
    }
    return false;
}

// The children that have no pidfd, on SIGCHLD.
void recolte()
{
    std::vector<pid_t> lot(sans_pidfd().begin(), sans_pidfd().end());
    for (const pid_t pid : lot)
        recolte_un(pid);
}

// A SIGCHLD wakes the event loop, which reaps the children that ended.
void installe_recolte()
{
    static bool installee = false;
    if (!installee)
        installee = relaie_signaux({SIGCHLD}, SA_NOCLDSTOP, recolte);
}

// Watches the end of child `pid` through a pidfd from the event loop; without one (an
// old kernel, no descriptor left), the SIGCHLD relay reaps it.
void surveille_fin(pid_t pid, Enfant &e)
{
    e.pidfd = QCoreApplication::instance() ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (e.pidfd < 0) {
        sans_pidfd().insert(pid);
        return;
    }
    e.veille = new QSocketNotifier(e.pidfd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(e.veille, &QSocketNotifier::activated, e.veille, [pid] { recolte_un(pid); });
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
// closed, default signal dispositions and mask, a session of its own. Returns 0 (and
// the child's number in `pid`) or the errno.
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
    sigfillset(&defaut);
    sigdelset(&defaut, SIGKILL);
    sigdelset(&defaut, SIGSTOP);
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

int demarre_fichier(const QString &dossier, const QString &nom, pid_t &pid, horloge::time_point &debut)
{
    QByteArray d, chemin;
    bool executable = false;
    if (const int refus = prepare(dossier, nom, d, chemin, executable))
        return refus;
    debut = horloge::now();
    int erreur = ENOEXEC;
    if (executable)
        erreur = engendre(d, {chemin}, pid);
    if (erreur == ENOEXEC)
        erreur = engendre(d, {QByteArrayLiteral("/bin/sh"), chemin}, pid);
    return erreur != 0 ? numero_erreur(erreur) : 33;
}

void suit_enfant(pid_t pid, horloge::time_point debut, const void *proprietaire, SuiteCommande a_la_fin)
{
    installe_recolte();
    Enfant &e = enfants()[pid];
    e.debut = debut;
    e.proprietaire = proprietaire;
    e.suite = std::move(a_la_fin);
    surveille_fin(pid, e);
}

int lance_fichier(const QString &dossier, const QString &nom, const void *proprietaire, SuiteCommande a_la_fin)
{
    installe_recolte();
    recolte();
    pid_t pid = 0;
    horloge::time_point debut;
    const int resultat = demarre_fichier(dossier, nom, pid, debut);
    if (resultat == 33)
        suit_enfant(pid, debut, proprietaire, std::move(a_la_fin));
    return resultat;
}

void oublie_suites(const void *proprietaire)
{
    for (auto &[pid, e] : enfants())
        if (e.proprietaire == proprietaire)
            e.suite = nullptr;
}

int enfants_en_cours()
{
    std::vector<pid_t> lot;
    lot.reserve(enfants().size());
    for (const auto &[pid, e] : enfants())
        lot.push_back(pid);
    for (const pid_t pid : lot)
        recolte_un(pid);
    return static_cast<int>(enfants().size());
}
