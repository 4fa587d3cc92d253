/*
 * Provokes trouble around the program under test: a full or read-only filesystem, a captured
 * stderr, an action fired in the midst of other work, a low descriptor limit. Montage and
 * SortieErreurs undo their change in their destructors, so their scope bounds the disturbance. The
 * blocking client pumps no loop, unlike Client, so it needs a server that runs on its own, such as
 * the child process that lance_programme starts and polls.
 */
#include "support/pannes.h"

#include "support/banc.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

Montage::Montage(const QString &dossier) : point_(QFile::encodeName(dossier)) {}

Montage::~Montage()
{
    // A lazy detach succeeds even while files below the mount point are still open.
    if (monte_)
        ::umount2(point_.constData(), MNT_DETACH);
}

// Returns an empty string on success, else the reason. Mounting needs privileges that a test run
// may lack, so the caller has to look at the result.
QString Montage::monte(const QByteArray &taille)
{
    // Kept in a member because lecture_seule passes the same size and mode again when it remounts.
    options_ = "size=" + taille + ",mode=0700";
    if (::mount("tmpfs", point_.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options_.constData()) != 0)
        return QStringLiteral("mounting a tmpfs was refused: ") + QString::fromLocal8Bit(std::strerror(errno));
    monte_ = true;
    return {};
}

// The remount repeats the nosuid and nodev flags, since a remount replaces the flags it is given.
// The kernel refuses it while a file there is open for writing.
bool Montage::lecture_seule()
{
    return monte_
           && ::mount("tmpfs", point_.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                      options_.constData())
                  == 0;
}

// Writes blocks until the disk refuses one, and leaves the file in place to hold the space. The
// loop stops at 65536 blocks of 4096 bytes, 256 MiB, so a larger filesystem yields false rather
// than being filled.
bool remplit(const QString &chemin)
{
    const QByteArray nom = QFile::encodeName(chemin);
    const int fd = ::open(nom.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const QByteArray bloc(4096, 'p');
    for (int i = 0; i < 1 << 16 && ::write(fd, bloc.constData(), bloc.size()) > 0; ++i) {
    }
    ::close(fd);
    struct statvfs etat {};
    return ::statvfs(nom.constData(), &etat) == 0 && etat.f_bavail == 0;
}

// Redirects descriptor 2 itself, not just the C stream, so direct writes and child processes are
// captured too.
SortieErreurs::SortieErreurs()
{
    QByteArray modele = QFile::encodeName(QDir::tempPath()) + "/stderr-XXXXXX";
    fd_ = ::mkstemp(modele.data());
    // mkstemp has replaced the XXXXXX in place, so modele now holds the real name.
    chemin_ = QFile::decodeName(modele);
    // Text buffered before this point belongs to the old stderr; the destructor flushes again
    // before switching back for the converse reason.
    std::fflush(stderr);
    ancienne_ = ::dup(2);
    if (fd_ >= 0)
        ::dup2(fd_, 2);
}

SortieErreurs::~SortieErreurs()
{
    std::fflush(stderr);
    if (ancienne_ >= 0) {
        ::dup2(ancienne_, 2);
        ::close(ancienne_);
    }
    if (fd_ >= 0) {
        ::close(fd_);
        QFile::remove(chemin_);
    }
}

QString SortieErreurs::texte() const
{
    std::fflush(stderr);
    // Opened by name, this reading has its own offset and does not move the one at which stderr
    // goes on writing.
    QFile f(chemin_);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Checks commencee once per queued pass and runs the action at the k-th pass that finds it true.
// With k = 2, the passes true, false, true fire on the third: a false pass does not reset the
// count.
Guetteur::Guetteur(std::function<bool()> commencee, int k, std::function<void()> action)
    : commencee_(std::move(commencee)), k_(k), action_(std::move(action))
{
    arme();
}

void Guetteur::arme()
{
    // Queued, so each pass returns to the event loop instead of recursing; Qt drops the call if
    // this object is destroyed first.
    QMetaObject::invokeMethod(this, [this] { passe(); }, Qt::QueuedConnection);
}

void Guetteur::passe()
{
    if (commencee_() && ++vues_ == k_) {
        // Set before the action, which may thus already see it; returning without arme makes the
        // action run only once.
        fait_ = true;
        action_();
        return;
    }
    arme();
}

// Gives a descriptor that the caller must close, or -1. The five-second limits keep a silent
// server from hanging the test.
int connecte_bloquant(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval delai {5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &delai, sizeof delai);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &delai, sizeof delai);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QByteArray demande_bloquante(int port, const QByteArray &texte)
{
    const int fd = connecte_bloquant(port);
    if (fd < 0)
        return {};
    ::send(fd, texte.constData(), static_cast<size_t>(texte.size()), MSG_NOSIGNAL);
    QByteArray recu;
    char tampon[4096];
    // Searches all that was received, so a tag split between two reads is still found. An answer
    // without it ends at the close or the timeout.
    while (!recu.contains("</html>")) {
        const ssize_t n = ::recv(fd, tampon, sizeof tampon, 0);
        if (n <= 0)
            break;
        recu.append(tampon, n);
    }
    ::close(fd);
    return recu;
}

// Processor time in seconds, user plus system, or -1 if the process cannot be read. With 100 ticks
// per second, 150 and 50 ticks give 2.0.
double temps_cpu(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray texte = f.readAll();
    // After the name in parentheses: state, then utime and stime as fields 12 and 13.
    const QList<QByteArray> champs = texte.mid(texte.lastIndexOf(')') + 2).split(' ');
    if (champs.size() < 13)
        return -1;
    return (champs[11].toDouble() + champs[12].toDouble()) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

namespace {

bool repond(int port)
{
    return demande_bloquante(port, "GET /t_err.htm HTTP/1.1\r\n\r\n").startsWith("HTTP/1.0 200 OK \r\n\r\n<html>");
}

} // namespace

// Returns the port once the program answers, or 0. The folder must be fresh: QFile::copy refuses
// an existing target, so a second call on it gives 0.
int lance_programme(QProcess &programme, const QTemporaryDir &dossier, int descripteurs, const QByteArray &reglages)
{
    const QString cible = dossier.filePath(QStringLiteral("torvane"));
    if (!QFile::copy(qEnvironmentVariable("TORVANE_BIN") + QStringLiteral("/torvane"), cible)
        || !QFile::copy(qEnvironmentVariable("TORVANE_DATA") + QStringLiteral("/t_err.htm"),
                        dossier.filePath(QStringLiteral("t_err.htm"))))
        return 0;
    QFile::setPermissions(cible, QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *nom : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(nom));
    programme.setProcessEnvironment(env);
    // Runs in the child before the program is executed, so the limit spares the test process.
    programme.setChildProcessModifier([descripteurs] {
        const rlimit limite {rlim_t(descripteurs), rlim_t(descripteurs)};
        ::setrlimit(RLIMIT_NOFILE, &limite);
    });
    // Another test may take the port first; the program then ends at once: try another.
    for (int essai = 0; essai < 5; ++essai) {
        const int port = port_libre();
        QFile ini(dossier.filePath(QStringLiteral("torvane.ini")));
        if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        ini.write("[WEB]\r\nport_ecoute=" + QByteArray::number(port) + "\r\n" + reglages);
        ini.close();
        programme.start(cible, {});
        if (!programme.waitForStarted())
            return 0;
        for (int attente = 0; attente < 100 && programme.state() == QProcess::Running; ++attente) {
            if (repond(port))
                return port;
            // Also runs the Qt events through which programme learns that the child has ended,
            // which stops this loop early.
            QTest::qWait(50);
        }
        programme.kill();
        // The old process must be gone before start can be called again on the same QProcess.
        programme.waitForFinished();
    }
    return 0;
}
