// The start of a command file: the child that shares the launcher's memory until its
// exec, and the start that waits for the exec where that child cannot be made.
#include "platform/processus/depart.h"

#include "platform/processus/verification.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using horloge = std::chrono::steady_clock;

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

// The start that waits for the child's exec, where the other cannot be made: its
// outcome known at once in `depart`; 0 when it started, otherwise the error number.
int engendre_en_attendant(const QByteArray &dossier, const QByteArray &chemin, bool executable, Depart &depart)
{
    int erreur = ENOEXEC;
    if (executable)
        erreur = engendre(dossier, {chemin}, depart.pid);
    if (erreur == ENOEXEC)
        erreur = engendre(dossier, {QByteArrayLiteral("/bin/sh"), chemin}, depart.pid);
    depart.resultat = erreur != 0 ? numero_lancement(erreur) : 33;
    return erreur != 0 ? depart.resultat : 0;
}

} // namespace

namespace {

#if defined(__x86_64__) || defined(__aarch64__)
#define TORVANE_DEPART_SANS_ATTENTE 1

// A system call made without the C library: the child of a start shares the memory of
// the launching thread, so it must not write that thread's errno or take its locks.
[[gnu::always_inline]] inline long appel(long numero, long a = 0, long b = 0, long c = 0, long d = 0)
{
#if defined(__x86_64__)
    long r;
    register long r10 __asm__("r10") = d;
    __asm__ volatile("syscall" : "=a"(r) : "a"(numero), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
    return r;
#else
    register long x8 __asm__("x8") = numero;
    register long x0 __asm__("x0") = a;
    register long x1 __asm__("x1") = b;
    register long x2 __asm__("x2") = c;
    register long x3 __asm__("x3") = d;
    __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
    return x0;
#endif
}

#ifndef SYS_close_range
#define SYS_close_range 436
#endif
#endif

} // namespace

// What the child of a start reads until its exec: paths, arguments, the end of the
// pipe that tells the launcher it failed, and its own stack. Nothing in it changes
// while the child may read it; it goes only once the child has left this memory.
struct BlocDepart {
    QByteArray dossier, chemin;
    char *argv[2] = {};
    char *argv_sh[3] = {};
    char **env = nullptr;
    bool direct = false;   // executable: its own exec first, /bin/sh when that says ENOEXEC
    int ecriture = -1;     // the pipe's writing end, closed at the exec
    int lecture = -1;      // the launcher's end: the errno, or nothing at the exec
    int plafond = 1024;    // descriptors to close without close_range
    pid_t pid = -1;
    static constexpr size_t taille_pile = 64 * 1024;
    std::unique_ptr<char[]> pile;

    ~BlocDepart();
    // Waits until the child has reached its exec (33) or failed (the error number,
    // the child reaped); then nothing of this block is in use any more.
    int attend_issue();
};

namespace {

#ifdef TORVANE_DEPART_SANS_ATTENTE
// The child of a start, on its own stack in the launcher's memory until its exec:
// default dispositions, a session of its own, the commands folder, stdin from
// /dev/null, no descriptor above 2, an empty mask, then the exec. A failure writes
// its errno to the pipe and ends the child.
__attribute__((no_sanitize("address", "undefined"))) int enfant_du_depart(void *donnees)
{
    const BlocDepart &b = *static_cast<const BlocDepart *>(donnees);
    struct {
        unsigned long gestion, drapeaux, restauration, masque;
    } defaut = {0, 0, 0, 0};  // SIG_DFL, for the kernel's rt_sigaction
    for (long sig = 1; sig <= 64; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            appel(SYS_rt_sigaction, sig, reinterpret_cast<long>(&defaut), 0, 8);
    long r = appel(SYS_setsid);
    if (r >= 0)
        r = appel(SYS_chdir, reinterpret_cast<long>(b.dossier.constData()));
    if (r >= 0) {
        r = appel(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"), O_RDONLY);
        if (r > 0) {
            const long nul = r;
            r = appel(SYS_dup3, nul, 0, 0);
            appel(SYS_close, nul);
        }
    }
    if (r >= 0) {
        // Every descriptor above 2 but the pipe's end, which closes itself at the exec.
        if (b.ecriture > 3)
            r = appel(SYS_close_range, 3, b.ecriture - 1, 0);
        if (r >= 0)
            r = appel(SYS_close_range, b.ecriture + 1, ~0U, 0);
        if (r == -ENOSYS) {
            for (long fd = 3; fd < b.plafond; ++fd)
                if (fd != b.ecriture)
                    appel(SYS_close, fd);
            r = 0;
        }
    }
    if (r >= 0) {
        const unsigned long vide = 0;
        r = appel(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&vide), 0, 8);
    }
    if (r >= 0 && b.direct)
        r = appel(SYS_execve, reinterpret_cast<long>(b.chemin.constData()), reinterpret_cast<long>(b.argv),
                  reinterpret_cast<long>(b.env));
    if (r >= 0 || r == -ENOEXEC)
        r = appel(SYS_execve, reinterpret_cast<long>(b.argv_sh[0]), reinterpret_cast<long>(b.argv_sh),
                  reinterpret_cast<long>(b.env));
    const int erreur = static_cast<int>(-r);
    appel(SYS_write, b.ecriture, reinterpret_cast<long>(&erreur), sizeof erreur);
    appel(SYS_exit, 127);
    return 0;
}
#endif

} // namespace

int BlocDepart::attend_issue()
{
    if (lecture < 0)
        return 0;
    int erreur = 0;
    size_t lu = 0;
    for (;;) {
        char tampon[sizeof erreur];
        const ssize_t n = ::read(lecture, tampon, sizeof tampon);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // the end: the exec closed it, or the child is gone
        for (ssize_t i = 0; i < n && lu < sizeof erreur; ++i, ++lu)
            reinterpret_cast<char *>(&erreur)[lu] = tampon[i];
    }
    ::close(lecture);
    lecture = -1;
    if (lu == 0)
        return 33;
    // A child that failed before its exec is reaped here: nothing else knows it.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return numero_lancement(lu == sizeof erreur ? erreur : EIO);
}

BlocDepart::~BlocDepart()
{
    attend_issue();  // the child may still be on this stack
}

Depart::~Depart() = default;
Depart::Depart() = default;
Depart::Depart(Depart &&) noexcept = default;
Depart &Depart::operator=(Depart &&) noexcept = default;

int Depart::descripteur() const
{
    return bloc ? bloc->lecture : -1;
}

int commence_fichier(const QString &dossier, const QString &nom, Depart &depart)
{
    depart = Depart();
    auto b = std::make_unique<BlocDepart>();
    bool executable = false;
    if (const int refus = prepare_depart(dossier, nom, b->dossier, b->chemin, executable))
        return depart.resultat = refus;
    depart.debut = horloge::now();
#ifdef TORVANE_DEPART_SANS_ATTENTE
    static const QByteArray sh = QByteArrayLiteral("/bin/sh");
    static const int plafond = [] {
        const long n = ::sysconf(_SC_OPEN_MAX);
        return n > 0 && n < (1 << 20) ? static_cast<int>(n) : 1 << 20;
    }();
    b->argv[0] = b->chemin.data();
    b->argv_sh[0] = const_cast<char *>(sh.constData());
    b->argv_sh[1] = b->chemin.data();
    b->env = environ;
    b->direct = executable;
    b->plafond = plafond;
    int tube[2];
    if (::pipe2(tube, O_CLOEXEC) != 0)
        return depart.resultat = numero_lancement(errno);
    b->lecture = tube[0];
    b->ecriture = tube[1];
    b->pile.reset(new char[BlocDepart::taille_pile]);
    // Every signal blocked across the start: the child resets the dispositions before
    // anything can reach it; the launching thread gets its mask back.
    sigset_t tous, avant;
    sigfillset(&tous);
    pthread_sigmask(SIG_SETMASK, &tous, &avant);
    char *haut = b->pile.get() + BlocDepart::taille_pile;
    haut -= reinterpret_cast<uintptr_t>(haut) % 64;
    const pid_t pid = ::clone(enfant_du_depart, haut, CLONE_VM | SIGCHLD, b.get());
    const int erreur = errno;
    pthread_sigmask(SIG_SETMASK, &avant, nullptr);
    // The block is the child's to read until its exec: nothing in it changes now.
    ::close(tube[1]);
    if (pid < 0) {
        ::close(b->lecture);
        b->lecture = -1;
        // A child sharing the memory may be refused where an ordinary start is not
        // (a sandbox's filter, a tool that runs the program): that start is made.
        if (erreur == EINVAL || erreur == ENOSYS || erreur == EPERM)
            return engendre_en_attendant(b->dossier, b->chemin, executable, depart);
        return depart.resultat = numero_lancement(erreur);
    }
    b->pid = pid;  // the launcher's own, as `lecture`: the child reads neither
    depart.pid = pid;
    depart.bloc = std::move(b);
    return 0;
#else
    return engendre_en_attendant(b->dossier, b->chemin, executable, depart);
#endif
}

int acheve_fichier(Depart &depart)
{
    if (depart.bloc) {
        depart.resultat = depart.bloc->attend_issue();
        depart.bloc.reset();
    }
    return depart.resultat;
}
