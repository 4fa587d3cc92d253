// The windowless loop's epoll dispatcher: Qt's timers, socket notifiers, posted events
// and wake-ups from other threads, nested passes, and the socket array as its guest.
#include "support/principal.h"
#include "platform/reseau/repartiteur.h"
#include "platform/reseau/sockets.h"
#include "support/pannes.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs passes until `condition` holds or `ms` have gone by; true when it held.
bool tourne_jusqu_a(const std::function<bool()> &condition, int ms = 3000)
{
    QTimer battement;  // a waiting pass returns at least this often
    battement.start(20);
    QElapsedTimer chrono;
    chrono.start();
    while (!condition()) {
        if (chrono.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace

class TestRepartiteur : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void minuteries();
    void minuterie_jamais_reentree();
    void veilleurs_de_descripteurs();
    void evenements_postes_et_reveil();
    void tableaux_de_sockets_cote_a_cote();
};

void TestRepartiteur::initTestCase()
{
    if (qEnvironmentVariable("TORVANE_TEST_BOUCLE") == QLatin1String("qt"))
        QSKIP("the epoll dispatcher is not the loop's here");
    QVERIFY(RepartiteurEpoll::courant());
}

// Single-shot and repeating timers fire as often as they should; one stopped by another's
// handler never fires; a started timer reports what remains of its interval.
void TestRepartiteur::minuteries()
{
    int uniques = 0, repetes = 0, arretes = 0;
    QTimer unique, repete, arrete, arreteur;
    unique.setSingleShot(true);
    QObject::connect(&unique, &QTimer::timeout, [&] { ++uniques; });
    QObject::connect(&repete, &QTimer::timeout, [&] { ++repetes; });
    QObject::connect(&arrete, &QTimer::timeout, [&] { ++arretes; });
    arreteur.setSingleShot(true);
    QObject::connect(&arreteur, &QTimer::timeout, [&] { arrete.stop(); });
    unique.start(10);
    repete.start(5);
    arrete.start(40);
    arreteur.start(1);
    QVERIFY(unique.remainingTime() >= 0 && unique.remainingTime() <= 10);
    QVERIFY(tourne_jusqu_a([&] { return repetes >= 4; }));
    QVERIFY(tourne_jusqu_a([&] { return uniques == 1 && !unique.isActive(); }));
    QTest::qWait(60);
    QCOMPARE(uniques, 1);
    QCOMPARE(arretes, 0);
    QVERIFY(!arrete.isActive());
    repete.stop();
    const int vus = repetes;
    QTest::qWait(30);
    QCOMPARE(repetes, vus);
}

// A timer whose handler runs nested passes is not fired again inside them, while the
// other timers still are.
void TestRepartiteur::minuterie_jamais_reentree()
{
    int profondeur = 0, plus_profond = 0, lentes = 0, autres = 0;
    QTimer lente, autre;
    QObject::connect(&lente, &QTimer::timeout, [&] {
        ++lentes;
        plus_profond = std::max(plus_profond, ++profondeur);
        QElapsedTimer chrono;
        chrono.start();
        while (chrono.elapsed() < 30)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        --profondeur;
    });
    QObject::connect(&autre, &QTimer::timeout, [&] { ++autres; });
    lente.start(1);
    autre.start(2);
    QVERIFY(tourne_jusqu_a([&] { return lentes >= 3; }));
    lente.stop();
    autre.stop();
    QCOMPARE(plus_profond, 1);
    QVERIFY2(autres >= 3 * 5, qPrintable(QString::number(autres)));
}

// A read notifier fires when bytes wait, not again inside its own handler's nested
// passes, not while disabled, and may be deleted from its handler.
void TestRepartiteur::veilleurs_de_descripteurs()
{
    int tube[2];
    QCOMPARE(::pipe2(tube, O_NONBLOCK | O_CLOEXEC), 0);
    auto *veilleur = new QSocketNotifier(tube[0], QSocketNotifier::Read);
    int activations = 0, imbriquees = 0;
    bool dedans = false;
    QObject::connect(veilleur, &QSocketNotifier::activated, [&] {
        ++activations;
        if (dedans)
            ++imbriquees;
        dedans = true;
        for (int i = 0; i < 5; ++i)  // the byte is still unread here
            QCoreApplication::processEvents();
        char c;
        while (::read(tube[0], &c, 1) == 1) {
        }
        dedans = false;
    });
    QCOMPARE(::write(tube[1], "x", 1), 1);
    QVERIFY(tourne_jusqu_a([&] { return activations == 1; }));
    QCOMPARE(imbriquees, 0);

    veilleur->setEnabled(false);
    QCOMPARE(::write(tube[1], "y", 1), 1);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(activations, 1);
    veilleur->setEnabled(true);
    QVERIFY(tourne_jusqu_a([&] { return activations == 2; }));

    // Deleted from its own handler: nothing fires afterwards, nothing crashes.
    QObject::disconnect(veilleur, nullptr, nullptr, nullptr);
    QObject::connect(veilleur, &QSocketNotifier::activated, [&] {
        ++activations;
        veilleur->deleteLater();
    });
    QCOMPARE(::write(tube[1], "z", 1), 1);
    QVERIFY(tourne_jusqu_a([&] { return activations == 3; }));
    QTest::qWait(20);
    QCOMPARE(activations, 3);
    ::close(tube[0]);
    ::close(tube[1]);
}

// A posted event runs in the next pass without waiting; a post from another thread
// ends a pass that waits with no timer armed.
void TestRepartiteur::evenements_postes_et_reveil()
{
    QObject cible;
    bool vu = false;
    QMetaObject::invokeMethod(&cible, [&] { vu = true; }, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    QVERIFY(vu);

    QEventLoop boucle;
    bool par_le_fil = false, secours = false;
    QTimer garde;
    garde.setSingleShot(true);
    QObject::connect(&garde, &QTimer::timeout, [&] {
        secours = true;
        boucle.quit();
    });
    garde.start(5000);
    std::thread fil([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        QMetaObject::invokeMethod(&cible, [&] {
            par_le_fil = true;
            boucle.quit();
        }, Qt::QueuedConnection);
    });
    boucle.exec();
    fil.join();
    QVERIFY(par_le_fil);
    QVERIFY(!secours);
}

// The first socket array is the dispatcher's guest; a second one at the same time keeps
// a set of its own behind a notifier. Both accept and read.
void TestRepartiteur::tableaux_de_sockets_cote_a_cote()
{
    struct Tableau {
        std::unique_ptr<SocketsHttp> s;
        QByteArray recu;
        int port = 0;
        // A listening array that takes one connection and keeps what it reads.
        void ouvre()
        {
            SocketsHttp::Evenements ev;
            ev.demande_connexion = [this](int16_t, int32_t id) {
                if (s->cree(1))
                    s->accepte(1, id);
            };
            ev.arrivee = [this](int16_t n, int32_t) {
                QByteArray b;
                s->recupere(n, b);
                recu += b;
            };
            recu.clear();
            s = std::make_unique<SocketsHttp>(std::move(ev));
            port = s->cree(0) && s->port_local(0, 0) && s->ecoute(0) ? s->port_effectif(0) : 0;
        }
    };
    Tableau t[2];
    for (Tableau &x : t) {
        x.ouvre();
        QVERIFY(x.port > 0);
    }
    const int c0 = connecte_bloquant(t[0].port), c1 = connecte_bloquant(t[1].port);
    QVERIFY(c0 >= 0 && c1 >= 0);
    QCOMPARE(::write(c0, "premier", 7), 7);
    QCOMPARE(::write(c1, "second", 6), 6);
    QVERIFY(tourne_jusqu_a([&] { return t[0].recu == "premier" && t[1].recu == "second"; }));
    ::close(c0);
    ::close(c1);
    t[0].s.reset();
    // Once the guest is gone, a new array becomes the guest and works as well.
    Tableau &x = t[0];
    x.ouvre();
    QVERIFY(x.port > 0);
    const int c2 = connecte_bloquant(x.port);
    QCOMPARE(::write(c2, "encore", 6), 6);
    QVERIFY(tourne_jusqu_a([&] { return x.recu == "encore"; }));
    ::close(c2);
}

TORVANE_TEST_MAIN(TestRepartiteur)
#include "tst_repartiteur.moc"
