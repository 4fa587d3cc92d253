// The real program in a temporary folder: windowless start, many idle connections,
// the end on SIGTERM with the settings file intact.
#include "support/banc.h"

#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {


int connecte(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval delai {5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &delai, sizeof delai);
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

// Sends a request and reads `attendus` bytes (the server closes files only later).
QByteArray demande(int port, const QByteArray &texte, qsizetype attendus)
{
    const int fd = connecte(port);
    if (fd < 0)
        return {};
    ::send(fd, texte.constData(), static_cast<size_t>(texte.size()), MSG_NOSIGNAL);
    QByteArray recu;
    char tampon[4096];
    while (recu.size() < attendus) {
        const ssize_t n = ::recv(fd, tampon, sizeof tampon, 0);
        if (n <= 0)
            break;
        recu.append(tampon, n);
    }
    ::close(fd);
    return recu;
}

} // namespace

class TestProcessus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void sert_malgre_dix_mille_connexions_inactives();
    void sigterm_enregistre_et_sort_a_zero();

private:
    QTemporaryDir dossier;
    QProcess serveur;
    int port = 0;
    QByteArray page_erreur;
};

void TestProcessus::initTestCase()
{
    const QString bin = qEnvironmentVariable("TORVANE_BIN");
    QVERIFY(QFile::copy(bin + "/torvane", dossier.filePath("torvane")));
    QFile::setPermissions(dossier.filePath("torvane"), QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
    for (const char *nom : {"t_err.htm", "debut_page1.dat", "suite_page1.dat", "fin_page.dat"})
        QVERIFY(QFile::copy(qEnvironmentVariable("TORVANE_DATA") + "/" + nom, dossier.filePath(nom)));
    QDir(dossier.path()).mkdir("actions");
    QFile(dossier.filePath("actions/a.bat")).open(QIODevice::WriteOnly);
    QFile terr(dossier.filePath("t_err.htm"));
    QVERIFY(terr.open(QIODevice::ReadOnly));
    page_erreur = terr.readAll();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    serveur.setProcessEnvironment(env);
    serveur.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Another test may take the port first; the program then ends at once: try another.
    bool pret = false;
    for (int essai = 0; essai < 5 && !pret; ++essai) {
        port = port_libre();
        QFile ini(dossier.filePath("torvane.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[WEB]\r\nport_ecoute=" + QByteArray::number(port) + "\r\nsource=Essai\r\n");
        ini.close();
        serveur.start(dossier.filePath("torvane"), {});
        QVERIFY(serveur.waitForStarted());
        // Started once it answers.
        for (int attente = 0; attente < 100 && !pret && serveur.state() == QProcess::Running; ++attente) {
            const int fd = connecte(port);
            pret = fd >= 0;
            if (fd >= 0)
                ::close(fd);
            else
                QTest::qWait(50);
        }
        if (!pret && serveur.state() != QProcess::NotRunning) {
            serveur.kill();
            serveur.waitForFinished();
        }
    }
    QVERIFY(pret);
}

void TestProcessus::cleanupTestCase()
{
    if (serveur.state() != QProcess::NotRunning) {
        serveur.kill();
        serveur.waitForFinished();
    }
}

void TestProcessus::sert_malgre_dix_mille_connexions_inactives()
{
    rlimit limite {};
    ::getrlimit(RLIMIT_NOFILE, &limite);
    limite.rlim_cur = limite.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limite);
    const int voulues = std::min<int>(10000, static_cast<int>(limite.rlim_cur) - 200);
    std::vector<int> inactives;
    for (int i = 0; i < voulues; ++i) {
        const int fd = connecte(port);
        QVERIFY(fd >= 0);
        inactives.push_back(fd);
    }
    const qsizetype taille = 20 + page_erreur.size() - page_erreur.count('\n') * 2;
    const QByteArray reponse = demande(port, "GET /t_err.htm HTTP/1.0\r\n\r\n", taille);
    QVERIFY(reponse.startsWith("HTTP/1.0 200 OK \r\n\r\n<html>"));
    for (const int fd : inactives)
        ::close(fd);
    // The server still serves once they are gone.
    QVERIFY(demande(port, "GET /t_err.htm HTTP/1.0\r\n\r\n", taille).startsWith("HTTP/1.0 200 OK "));
    QCOMPARE(serveur.state(), QProcess::Running);
}

void TestProcessus::sigterm_enregistre_et_sort_a_zero()
{
    ::kill(static_cast<pid_t>(serveur.processId()), SIGTERM);
    QVERIFY(serveur.waitForFinished(10000));
    QCOMPARE(serveur.exitStatus(), QProcess::NormalExit);
    QCOMPARE(serveur.exitCode(), 0);
    QFile ini(dossier.filePath("torvane.ini"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray contenu = ini.readAll();
    QVERIFY(contenu.startsWith("[WEB]\r\nport_ecoute=" + QByteArray::number(port) + "\r\nsource=Essai\r\n"));
    QVERIFY(contenu.contains("formule secrete="));
    QVERIFY(contenu.endsWith("\r\n"));
}

QTEST_GUILESS_MAIN(TestProcessus)
#include "tst_processus.moc"
