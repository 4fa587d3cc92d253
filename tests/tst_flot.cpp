// The real program under a flood of connections that open and close at once, from
// several clients, with few descriptors: a probe client is answered throughout.
#include "support/principal.h"
#include "support/banc.h"
#include "support/pannes.h"

#include <QtTest>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

class TestFlot : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sonde_servie_pendant_un_flot();
};

namespace {

// Connects to 127.0.0.1:port and closes at once, `par_seconde` times a second, until
// `fin`; the number of connections made.
long inonde(int port, int par_seconde, const std::atomic<bool> &fin)
{
    long faites = 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto pas = std::chrono::microseconds(1000000 / par_seconde);
    auto prochaine = std::chrono::steady_clock::now();
    while (!fin.load()) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd >= 0) {
            if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 || errno == EINPROGRESS)
                ++faites;
            ::close(fd);
        }
        prochaine += pas;
        std::this_thread::sleep_until(prochaine);
    }
    return faites;
}

} // namespace

// 50 clients that connect and close at once, 5,000 connections a second together, with
// the program held to 256 descriptors: every probe request, one every 100 ms, is
// answered within a second, and the program ends in order afterwards.
void TestFlot::sonde_servie_pendant_un_flot()
{
    QTemporaryDir dossier;
    QProcess serveur;
    const int port = lance_programme(serveur, dossier, 256);
    QVERIFY2(port > 0, serveur.readAllStandardError().constData());
    std::atomic<bool> fin{false};
    std::vector<std::thread> clients;
    // 50 clients, 100 connections a second each: 5,000 a second.
    std::vector<long> faites(50, 0);
    for (size_t i = 0; i < faites.size(); ++i)
        clients.emplace_back([&, i] { faites[i] = inonde(port, 100, fin); });
    QElapsedTimer total;
    total.start();
    qint64 pire = 0;
    int sondes = 0, servies = 0;
    while (total.elapsed() < 6000) {
        QElapsedTimer une;
        une.start();
        const QByteArray reponse = demande_bloquante(port, "GET /t_err.htm HTTP/1.0\r\n\r\n");
        pire = std::max(pire, une.elapsed());
        ++sondes;
        servies += reponse.startsWith("HTTP/1.0 200 OK \r\n\r\n<html>");
        QTest::qWait(100);
    }
    fin = true;
    for (std::thread &t : clients)
        t.join();
    long flot = 0;
    for (const long n : faites)
        flot += n;
    QVERIFY2(flot > 10000, qPrintable(QString::number(flot)));
    QCOMPARE(servies, sondes);
    QVERIFY2(pire < 1000, qPrintable(QStringLiteral("slowest probe %1 ms, %2 connections").arg(pire).arg(flot)));
    QCOMPARE(serveur.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(serveur.processId()), SIGTERM);
    QVERIFY(serveur.waitForFinished(10000));
    QCOMPARE(serveur.exitCode(), 0);
}

TORVANE_TEST_MAIN(TestFlot)
#include "tst_flot.moc"
