// The socket array against real loopback clients: accepting, reading, the lingering
// close, end and reset reports, handlers that yield or destroy their own instance.
#include "support/principal.h"
#include "platform/reseau/sockets.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// A plain non-blocking client on 127.0.0.1.
struct Client {
    enum Lecture { rien, donnees, fin, echec };
    int fd = -1;
    int erreur = 0;

    // `tampon`: the receive buffer asked of the kernel (0: its default).
    explicit Client(int port, int tampon = 0)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (tampon > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &tampon, sizeof tampon);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0)
            erreur = errno;
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    ~Client() { ferme(); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    void ferme()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // Close with a reset instead of an orderly end.
    void reinitialise()
    {
        const linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ferme();
    }
    // Sends what the kernel takes now; the number of bytes taken.
    qsizetype envoie(const char *octets, qsizetype taille)
    {
        const ssize_t r = ::send(fd, octets, static_cast<size_t>(taille), MSG_NOSIGNAL);
        return r > 0 ? r : 0;
    }
    qsizetype envoie(const QByteArray &b) { return envoie(b.constData(), b.size()); }
    // Reads what is waiting; true once recu holds at least n bytes.
    bool a_recu(QByteArray &recu, qsizetype n)
    {
        lit(recu);
        return recu.size() >= n;
    }
    // Appends what is waiting to recu.
    Lecture lit(QByteArray &recu)
    {
        Lecture etat = rien;
        char tampon[65536];
        for (;;) {
            const ssize_t r = ::read(fd, tampon, sizeof tampon);
            if (r > 0) {
                recu.append(tampon, r);
                etat = donnees;
            } else if (r == 0) {
                return fin;
            } else if (errno == EAGAIN) {
                return etat;
            } else if (errno != EINTR) {
                erreur = errno;
                return echec;
            }
        }
    }
};

// A socket array listening on a free port, recording its events; accepted connections
// take instances 1, 2, ...
struct Banc {
    QStringList journal;
    QStringList echecs_acceptation;
    bool accepter = true;
    int16_t prochain = 1;
    std::function<void(int16_t, int32_t)> sur_arrivee;
    std::function<void(int16_t)> sur_fin;  // fermeture and erreur alike
    std::unique_ptr<SocketsHttp> s;
    int port = 0;

    Banc()
    {
        SocketsHttp::Evenements ev;
        ev.demande_connexion = [this](int16_t n, int32_t id) {
            journal << QStringLiteral("demande %1").arg(n);
            if (accepter && id > 0 && s->cree(prochain))
                s->accepte(prochain++, id);
        };
        ev.arrivee = [this](int16_t n, int32_t nombre) {
            journal << QStringLiteral("arrivee %1 %2").arg(n).arg(nombre);
            if (sur_arrivee)
                sur_arrivee(n, nombre);
        };
        ev.fermeture = [this](int16_t n) {
            journal << QStringLiteral("fermeture %1").arg(n);
            if (sur_fin)
                sur_fin(n);
        };
        ev.erreur = [this](int16_t n, int16_t numero, const QString &description) {
            journal << QStringLiteral("erreur %1 %2 %3").arg(n).arg(numero).arg(description);
            if (sur_fin)
                sur_fin(n);
        };
        ev.echec_acceptation = [this](const QString &raison) { echecs_acceptation << raison; };
        s = std::make_unique<SocketsHttp>(std::move(ev));
        if (s->cree(0) && s->port_local(0, 0) && s->ecoute(0))
            port = s->port_effectif(0);
    }
    int compte(const QString &debut) const
    {
        return static_cast<int>(std::count_if(journal.begin(), journal.end(),
                                               [&](const QString &l) { return l.startsWith(debut); }));
    }
    QByteArray recupere(int16_t n)
    {
        QByteArray b;
        s->recupere(n, b);
        return b;
    }
    // Runs the loop a few rounds (a fault that repeats an event shows at once).
    void tourne(int tours = 20)
    {
        for (int i = 0; i < tours; ++i) {
            QCoreApplication::processEvents();
            s->traite();
        }
    }
};

// Runs the loop while the client reads, until the end of the stream or a failure
// (30 s at most); what it read is appended to recu.
Client::Lecture lit_jusqu_a_la_fin(Banc &b, Client &c, QByteArray &recu)
{
    QElapsedTimer chrono;
    chrono.start();
    Client::Lecture l = Client::rien;
    while (l != Client::fin && l != Client::echec && chrono.elapsed() < 30000) {
        b.tourne(1);
        l = c.lit(recu);
        if (l == Client::rien)
            QTest::qWait(1);
    }
    return l;
}

QByteArray motif(qsizetype taille)
{
    QByteArray b(taille, Qt::Uninitialized);
    for (qsizetype i = 0; i < taille; ++i)
        b[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    return b;
}

// The bytes the kernel's send queues hold for the connections this process accepted on
// `port` (its own sockets, found among its descriptors).
qsizetype file_noyau_du_serveur(int port)
{
    qsizetype total = 0;
    const QStringList noms = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &nom : noms) {
        const int fd = nom.toInt();
        sockaddr_in6 locale{}, pair{};
        socklen_t l1 = sizeof locale, l2 = sizeof pair;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&locale), &l1) != 0
            || ::getpeername(fd, reinterpret_cast<sockaddr *>(&pair), &l2) != 0)
            continue;
        const uint16_t p = locale.sin6_family == AF_INET6 ? locale.sin6_port
                                                          : reinterpret_cast<sockaddr_in &>(locale).sin_port;
        int octets = 0;
        if ((locale.sin6_family == AF_INET6 || locale.sin6_family == AF_INET) && ntohs(p) == port
            && ::ioctl(fd, SIOCOUTQ, &octets) == 0)
            total += octets;
    }
    return total;
}

int plus_haut_descripteur()
{
    int haut = 0;
    const QStringList noms = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &nom : noms)
        haut = std::max(haut, nom.toInt());
    return haut;
}

} // namespace

class TestSockets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void accepte_lit_et_envoie();
    void regles_des_instances();
    void port_occupe();
    void connexion_non_acceptee_est_fermee();
    void fermeture_lente_livre_toute_la_reponse_data();
    void fermeture_lente_livre_toute_la_reponse();
    void fin_du_pair_data();
    void fin_du_pair();
    void reinitialisation_donne_10054();
    void arrivee_pendant_un_cede_relancee_au_retour();
    void lot_des_arrivees();
    void instance_detruite_pendant_un_cede_data();
    void instance_detruite_pendant_un_cede();
    void profondeur_des_arrivees_bornee();
    void file_des_arrivees_sans_pile_croissante();
    void entree_plafonnee_puis_reprise();
    void descripteurs_epuises_sans_boucle();
    void lecteur_lent_recoit_tout();
    void lecteur_tres_lent_mais_regulier();
    void fin_avec_les_derniers_octets_data();
    void fin_avec_les_derniers_octets();
    void budget_des_reponses();
    void budget_compte_la_file_du_noyau();
};

void TestSockets::accepte_lit_et_envoie()
{
    Banc b;
    QVERIFY(b.port > 0);
    QCOMPARE(b.s->etat(0), std::optional<int>(2));
    Client c1(b.port), c2(b.port);
    QCOMPARE(c1.erreur, 0);
    QTRY_COMPARE(b.s->nombre(), 3);
    QCOMPARE(b.journal, QStringList({"demande 0", "demande 0"}));
    QCOMPARE(b.s->etat(1), std::optional<int>(7));
    QCOMPARE(b.s->etat(2), std::optional<int>(7));
    QVERIFY(b.s->identite(1) != 0);
    QVERIFY(b.s->identite(1) != b.s->identite(2));

    c2.envoie(QByteArray("GET / HTTP/1.0\r\n\r\n"));
    QTRY_COMPARE(b.compte("arrivee 2 18"), 1);
    QCOMPARE(b.compte("arrivee 1"), 0);
    QCOMPARE(b.recupere(2), QByteArray("GET / HTTP/1.0\r\n\r\n"));
    QCOMPARE(b.recupere(2), QByteArray());

    QVERIFY(b.s->envoie(2, QByteArray("HTTP/1.0 200 OK\r\n")));
    QByteArray recu;
    QTRY_VERIFY(c2.a_recu(recu, 17));
    QCOMPARE(recu, QByteArray("HTTP/1.0 200 OK\r\n"));
}

void TestSockets::regles_des_instances()
{
    Banc b;
    QCOMPARE(b.s->nombre(), 1);
    QVERIFY(!b.s->cree(0));
    QVERIFY(!b.s->cree(-1));
    QVERIFY(b.s->cree(32767));
    QVERIFY(b.s->cree(5));
    QVERIFY(!b.s->cree(5));
    QCOMPARE(b.s->nombre(), 3);
    QCOMPARE(b.s->etat(5), std::optional<int>(0));
    QCOMPARE(b.s->identite(5), uint64_t{0});

    QVERIFY(!b.s->detruit(6));
    QVERIFY(!b.s->ferme(6));
    QVERIFY(!b.s->port_local(6, 80));
    QByteArray d;
    QVERIFY(!b.s->recupere(6, d));
    QVERIFY(!b.s->envoie(6, "x"));
    QCOMPARE(b.s->etat(6), std::nullopt);

    QVERIFY(!b.s->envoie(5, "x"));   // exists, but carries no connection
    QVERIFY(!b.s->accepte(5, 12345)); // nothing waits under that id
    QVERIFY(b.s->ferme(5));
    QVERIFY(b.s->detruit(5));
    QVERIFY(!b.s->detruit(5));
    QCOMPARE(b.s->nombre(), 2);

    // The lowest free number from a given one, across the edges of the bit words.
    QCOMPARE(b.s->premier_libre(0), int16_t(1));
    for (int16_t n = 1; n <= 130; ++n)
        QVERIFY(b.s->cree(n));
    QCOMPARE(b.s->premier_libre(1), int16_t(131));
    QVERIFY(b.s->detruit(64));
    QVERIFY(b.s->detruit(127));
    QCOMPARE(b.s->premier_libre(1), int16_t(64));
    QCOMPARE(b.s->premier_libre(65), int16_t(127));
    QCOMPARE(b.s->premier_libre(128), int16_t(131));
    QCOMPARE(b.s->premier_libre(32767), int16_t(-1));  // held since the start
    for (int16_t n = 131; n < 32767; ++n)
        QVERIFY(b.s->cree(n));
    QVERIFY(b.s->cree(64) && b.s->cree(127));
    QCOMPARE(b.s->premier_libre(1), int16_t(-1));
    QVERIFY(b.s->detruit(32767));
    QCOMPARE(b.s->premier_libre(1), int16_t(32767));
}

void TestSockets::port_occupe()
{
    Banc b;
    QVERIFY(b.s->cree(1));
    QVERIFY(b.s->port_local(1, b.port));
    QString raison;
    QVERIFY(!b.s->ecoute(1, &raison));
    QVERIFY(!raison.isEmpty());
    QCOMPARE(b.s->etat(1), std::optional<int>(0));
}

void TestSockets::connexion_non_acceptee_est_fermee()
{
    Banc b;
    b.accepter = false;
    Client c(b.port);
    QByteArray recu;
    QTRY_COMPARE(c.lit(recu), Client::fin);
    QCOMPARE(b.journal, QStringList({"demande 0"}));
    QCOMPARE(b.s->nombre(), 1);
}

void TestSockets::fermeture_lente_livre_toute_la_reponse_data()
{
    QTest::addColumn<bool>("detruire");
    QTest::addColumn<qsizetype>("taille");
    QTest::addColumn<qsizetype>("surplus");   // sent while the client reads
    QTest::addColumn<qsizetype>("non_lus");   // sent just before the close: unread then
    QTest::newRow("ferme, grande reponse, surplus") << false << qsizetype{8 << 20} << qsizetype{3 << 20} << qsizetype{0};
    QTest::newRow("detruit, grande reponse, surplus") << true << qsizetype{8 << 20} << qsizetype{3 << 20} << qsizetype{0};
    QTest::newRow("detruit, grande reponse") << true << qsizetype{8 << 20} << qsizetype{0} << qsizetype{0};
    QTest::newRow("ferme, petite reponse, octets non lus") << false << qsizetype{16 << 10} << qsizetype{0} << qsizetype{64 << 10};
}

// The answer is queued, the instance closed at once, while the client still sends:
// every byte must arrive, ended by an orderly end rather than a reset.
void TestSockets::fermeture_lente_livre_toute_la_reponse()
{
    QFETCH(bool, detruire);
    QFETCH(qsizetype, taille);
    QFETCH(qsizetype, surplus);
    QFETCH(qsizetype, non_lus);
    const QByteArray reponse = motif(taille);
    Banc b;
    std::unique_ptr<Client> client;
    b.sur_arrivee = [&](int16_t n, int32_t) {
        if (b.s->identite(n) == 0)
            return;
        QCOMPARE(client->envoie(QByteArray(non_lus, 'y')), non_lus);
        QVERIFY(b.s->envoie(n, reponse));
        QVERIFY(detruire ? b.s->detruit(n) : b.s->ferme(n));
    };
    client = std::make_unique<Client>(b.port);
    Client &c = *client;
    c.envoie(QByteArray("GET /gros HTTP/1.0\r\n\r\n"));
    const QByteArray bourrage(4096, 'z');
    qsizetype envoye = 0;
    QByteArray recu;
    Client::Lecture l = Client::rien;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            if (envoye < surplus)
                envoye += c.envoie(bourrage);
            l = c.lit(recu);
            return l == Client::fin || l == Client::echec;
        }(),
        60000);
    QCOMPARE(c.erreur, 0);
    QCOMPARE(l, Client::fin);
    QCOMPARE(recu.size(), reponse.size());
    QVERIFY(recu == reponse);
    QCOMPARE(b.s->nombre(), detruire ? 1 : 2);
    if (!detruire)
        QCOMPARE(b.s->etat(1), std::optional<int>(0));
    c.ferme();
    QTRY_COMPARE(b.s->fermetures_en_cours(), 0);
}

void TestSockets::fin_du_pair_data()
{
    QTest::addColumn<QByteArray>("avant");
    QTest::addColumn<bool>("demi_fermeture");
    QTest::addColumn<QStringList>("attendu");
    QTest::newRow("fermeture seule") << QByteArray() << false << QStringList({"demande 0", "fermeture 1"});
    QTest::newRow("demi-fermeture") << QByteArray() << true << QStringList({"demande 0", "fermeture 1"});
    QTest::newRow("donnees puis fin") << QByteArray("abc") << true
                                      << QStringList({"demande 0", "arrivee 1 3", "fermeture 1"});
}

// An orderly end is reported once, after the bytes that came before it, and not
// again while the instance stays open.
void TestSockets::fin_du_pair()
{
    QFETCH(QByteArray, avant);
    QFETCH(bool, demi_fermeture);
    QFETCH(QStringList, attendu);
    Banc b;
    Client c(b.port);
    QTRY_COMPARE(b.s->etat(1), std::optional<int>(7));
    if (!avant.isEmpty())
        c.envoie(avant);
    if (demi_fermeture)
        ::shutdown(c.fd, SHUT_WR);
    else
        c.ferme();
    QTRY_COMPARE(b.compte("fermeture"), 1);
    b.tourne();
    QCOMPARE(b.journal, attendu);
    QCOMPARE(b.recupere(1), avant);
    QCOMPARE(b.s->etat(1), std::optional<int>(8));
    if (demi_fermeture) {  // the write side still works after the peer's end
        QVERIFY(b.s->envoie(1, "fin"));
        QByteArray recu;
        QTRY_VERIFY(c.a_recu(recu, 3));
        QCOMPARE(recu, QByteArray("fin"));
    }
    QVERIFY(b.s->ferme(1));
    QTRY_COMPARE(b.s->fermetures_en_cours(), 0);
}

void TestSockets::reinitialisation_donne_10054()
{
    Banc b;
    Client c(b.port);
    QTRY_COMPARE(b.s->etat(1), std::optional<int>(7));
    const uint64_t identite = b.s->identite(1);
    c.reinitialise();
    QTRY_COMPARE(b.compte("erreur"), 1);
    b.tourne();
    QCOMPARE(b.journal, QStringList({"demande 0", "erreur 1 10054 The connection is reset by remote side"}));
    QCOMPARE(b.s->etat(1), std::optional<int>(9));
    QCOMPARE(b.s->identite(1), identite);
    QVERIFY(!b.s->envoie(1, "x"));
    QVERIFY(b.s->ferme(1));
    QVERIFY(b.s->detruit(1));
    QCOMPARE(b.s->fermetures_en_cours(), 0);
}

// Bytes that come while the arrival handler yields wait for it to return, then come
// as a second arrival.
void TestSockets::arrivee_pendant_un_cede_relancee_au_retour()
{
    Banc b;
    Client c(b.port);
    int en_cours = 0;
    bool imbriquee = false;
    QByteArray premiere;
    b.sur_arrivee = [&](int16_t n, int32_t) {
        imbriquee = imbriquee || en_cours > 0;
        ++en_cours;
        if (premiere.isEmpty()) {
            premiere = b.recupere(n);
            c.envoie(QByteArray("deux"));
            b.tourne(5);
        }
        --en_cours;
    };
    c.envoie(QByteArray("un"));
    QTRY_COMPARE(b.compte("arrivee"), 2);
    QVERIFY(!imbriquee);
    QCOMPARE(premiere, QByteArray("un"));
    QCOMPARE(b.journal, QStringList({"demande 0", "arrivee 1 2", "arrivee 1 4"}));
    QCOMPARE(b.recupere(1), QByteArray("deux"));
}

// The arrivals of one batch see one number, which a yield inside a handler ends (the
// third arrival comes inside that yield or after it); outside any batch it is 0.
void TestSockets::lot_des_arrivees()
{
    Banc b;
    Client c1(b.port), c2(b.port), c3(b.port);
    QTRY_COMPARE(b.s->nombre(), 4);
    std::vector<uint64_t> vus;
    uint64_t apres_cede = 0;
    b.sur_arrivee = [&](int16_t n, int32_t) {
        b.recupere(n);
        vus.push_back(b.s->lot());
        if (vus.size() == 2) {
            b.tourne(1);
            apres_cede = b.s->lot();
        }
    };
    QCOMPARE(b.s->lot(), uint64_t(0));
    for (Client *c : {&c1, &c2, &c3})
        QCOMPARE(c->envoie(QByteArray("x")), 1);
    b.s->traite();
    QCOMPARE(vus.size(), size_t(3));
    QVERIFY(vus[0] != 0);
    QCOMPARE(vus[1], vus[0]);
    QVERIFY(apres_cede != 0 && apres_cede != vus[0]);
    QVERIFY(vus[2] != 0 && vus[2] != vus[0]);  // inside the yield or after it
    QCOMPARE(b.s->lot(), uint64_t(0));
    b.s->traite();
    QCOMPARE(b.s->lot(), uint64_t(0));
}

void TestSockets::instance_detruite_pendant_un_cede_data()
{
    QTest::addColumn<bool>("reinitialisation");
    QTest::addColumn<QString>("evenement");
    QTest::newRow("reinitialisation") << true << QStringLiteral("erreur 1 10054");
    QTest::newRow("fin du pair") << false << QStringLiteral("fermeture 1");
}

// The end or error of the instance being served runs inside the handler's yield and
// destroys it, as the server does; the handler then finds it gone.
void TestSockets::instance_detruite_pendant_un_cede()
{
    QFETCH(bool, reinitialisation);
    QFETCH(QString, evenement);
    Banc b;
    Client c(b.port);
    b.sur_fin = [&](int16_t n) { b.s->detruit(n); };
    bool apres_cede_envoie = true, apres_cede_recupere = true;
    b.sur_arrivee = [&](int16_t n, int32_t) {
        b.recupere(n);
        if (reinitialisation)
            c.reinitialise();
        else
            ::shutdown(c.fd, SHUT_WR);
        for (int i = 0; i < 1000 && b.s->existe(n); ++i)
            b.tourne(1);
        QByteArray d;
        apres_cede_envoie = b.s->envoie(n, "trop tard");
        apres_cede_recupere = b.s->recupere(n, d);
    };
    c.envoie(QByteArray("requete"));
    QTRY_COMPARE(b.journal.size(), 3);
    b.tourne();
    QCOMPARE(b.journal.size(), 3);
    QCOMPARE(b.journal[1], QStringLiteral("arrivee 1 7"));
    QVERIFY(b.journal[2].startsWith(evenement));
    QVERIFY(!apres_cede_envoie);
    QVERIFY(!apres_cede_recupere);
    QCOMPARE(b.s->nombre(), 1);
    QTRY_COMPARE(b.s->fermetures_en_cours(), 0);
}

// Twenty clients whose handlers all yield: no more than sixteen arrival handlers on the
// stack, and every arrival still delivered.
void TestSockets::profondeur_des_arrivees_bornee()
{
    constexpr int clients = 20;
    Banc b;
    std::vector<std::unique_ptr<Client>> cs;
    for (int i = 0; i < clients; ++i)
        cs.push_back(std::make_unique<Client>(b.port));
    QTRY_COMPARE(b.s->nombre(), clients + 1);
    int actifs = 0, plus_haut = 0;
    std::set<int16_t> vus;
    b.sur_arrivee = [&](int16_t n, int32_t) {
        plus_haut = std::max(plus_haut, ++actifs);
        vus.insert(n);
        b.recupere(n);
        for (int i = 0; i < 500 && vus.size() < clients; ++i) {
            b.tourne(1);
            if (actifs >= 16)
                break;  // the deepest one yields once and returns
        }
        --actifs;
    };
    for (auto &c : cs)
        c->envoie(QByteArray("x"));
    QTRY_COMPARE(static_cast<int>(vus.size()), clients);
    QCOMPARE(plus_haut, 16);
    QCOMPARE(b.compte("arrivee"), clients);
}

// Thousands of arrivals at once, each handler yielding once: the ones that wait for
// the depth to drop are delivered one after the other, not by a chain of calls whose
// stack grows with the queue.
void TestSockets::file_des_arrivees_sans_pile_croissante()
{
    constexpr int clients = 3000;
    Banc b;
    std::vector<std::unique_ptr<Client>> cs;
    for (int i = 0; i < clients; ++i)
        cs.push_back(std::make_unique<Client>(b.port));
    QTRY_COMPARE_WITH_TIMEOUT(b.s->nombre(), clients + 1, 20000);
    int servies = 0;
    uintptr_t haut = 0, bas = UINTPTR_MAX;
    b.sur_arrivee = [&](int16_t n, int32_t) {
        const char repere = 0;
        const auto ici = reinterpret_cast<uintptr_t>(&repere);
        haut = std::max(haut, ici);
        bas = std::min(bas, ici);
        b.recupere(n);
        ++servies;
        b.tourne(1);
    };
    for (auto &c : cs)
        c->envoie(QByteArray("x"));
    QTRY_COMPARE_WITH_TIMEOUT(servies, clients, 20000);
    // Sixteen nested handlers take about 64 KB here (four times that with the sanitizers'
    // larger frames); the chain over the queue took seven times as much.
#if defined(__SANITIZE_ADDRESS__)
    constexpr uintptr_t borne = 1024 * 1024;
#else
    constexpr uintptr_t borne = 256 * 1024;
#endif
    QVERIFY2(haut - bas < borne, qPrintable(QString::number(haut - bas)));
}

// A client that sends more than the input cap while nobody reads: the buffer stops
// growing near the cap, and reading resumes, in order, once it is drained.
void TestSockets::entree_plafonnee_puis_reprise()
{
    const QByteArray envoi = motif(3 << 20);
    Banc b;
    Client c(b.port);
    QTRY_COMPARE(b.s->etat(1), std::optional<int>(7));
    int32_t plus_grand = 0;
    b.sur_arrivee = [&](int16_t, int32_t nombre) { plus_grand = std::max(plus_grand, nombre); };
    qsizetype envoye = 0;
    for (int i = 0; i < 5000 && envoye < envoi.size(); ++i) {
        envoye += c.envoie(envoi.constData() + envoye, envoi.size() - envoye);
        b.tourne(1);
    }
    b.tourne();
    QVERIFY(plus_grand > 0);
    QVERIFY(plus_grand <= (1 << 20) + (64 << 10));
    QByteArray recu;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            if (envoye < envoi.size())
                envoye += c.envoie(envoi.constData() + envoye, envoi.size() - envoye);
            recu += b.recupere(1);
            return recu.size() >= envoi.size();
        }(),
        30000);
    QVERIFY(recu == envoi);
}

// With no descriptor left, waiting connections are closed at once (the clients see an
// end), the failure is reported once, and accepting works again afterwards.
void TestSockets::descripteurs_epuises_sans_boucle()
{
    Banc b;
    std::vector<std::unique_ptr<Client>> cs;
    for (int i = 0; i < 3; ++i)
        cs.push_back(std::make_unique<Client>(b.port));
    rlimit ancienne{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &ancienne), 0);
    rlimit basse = ancienne;
    basse.rlim_cur = static_cast<rlim_t>(plus_haut_descripteur() + 1);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &basse), 0);
    std::vector<int> bouchons;
    for (int fd; (fd = ::dup(cs[0]->fd)) >= 0;)
        bouchons.push_back(fd);
    for (int i = 0; i < 10; ++i)
        b.s->traite();
    for (int fd : bouchons)
        ::close(fd);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &ancienne), 0);

    QCOMPARE(b.echecs_acceptation.size(), 1);
    QCOMPARE(b.s->nombre(), 1);
    QVERIFY(b.journal.isEmpty());
    for (auto &c : cs) {
        QByteArray recu;
        QTRY_COMPARE(c->lit(recu), Client::fin);
    }
    Client apres(b.port);
    QTRY_COMPARE(b.s->nombre(), 2);
    QCOMPARE(b.journal, QStringList({"demande 0"}));
}

// A client that reads nothing for longer than a flush used to be given, then reads:
// queued output is dropped only after a long time without progress, never after a
// total time, so the whole answer arrives, ended in order.
void TestSockets::lecteur_lent_recoit_tout()
{
    const QByteArray reponse = motif(8 << 20);
    Banc b;
    b.sur_arrivee = [&](int16_t n, int32_t) {
        b.recupere(n);
        QVERIFY(b.s->envoie(n, reponse));
        QVERIFY(b.s->ferme(n));
    };
    Client c(b.port, 4096);
    c.envoie(QByteArray("GET /gros HTTP/1.0\r\n\r\n"));
    QElapsedTimer pause;
    pause.start();
    while (pause.elapsed() < 11000) {
        b.tourne(1);
        QTest::qWait(20);
    }
    QCOMPARE(b.s->fermetures_en_cours(), 1);
    QByteArray recu;
    QCOMPARE(lit_jusqu_a_la_fin(b, c, recu), Client::fin);
    QCOMPARE(recu.size(), reponse.size());
    QVERIFY(recu == reponse);
}

// A reader too slow for the server's own sends to go through for longer than the
// allowed stall, but steady: the kernel's send queue shrinks, so the answer is kept and
// arrives whole.
void TestSockets::lecteur_tres_lent_mais_regulier()
{
    const QByteArray reponse = motif(8 << 20);
    Banc b;
    b.s->delai_lecteur_lent(std::chrono::milliseconds(300));
    b.sur_arrivee = [&](int16_t n, int32_t) {
        b.recupere(n);
        QVERIFY(b.s->envoie(n, reponse));
        QVERIFY(b.s->ferme(n));
    };
    Client c(b.port, 256 * 1024);
    c.envoie(QByteArray("GET /gros HTTP/1.0\r\n\r\n"));
    QByteArray recu;
    QElapsedTimer chrono;
    chrono.start();
    Client::Lecture l = Client::rien;
    // About 1.3 MB a second, 64 KB at a time: far less than a kernel's send buffer.
    while (l != Client::fin && l != Client::echec && chrono.elapsed() < 30000) {
        char tampon[65536];
        qsizetype pris = 0;
        while (pris < qsizetype(sizeof tampon) && l == Client::rien) {
            const ssize_t r = ::read(c.fd, tampon, sizeof tampon - size_t(pris));
            if (r > 0) {
                recu.append(tampon, r);
                pris += r;
            } else if (r == 0) {
                l = Client::fin;
            } else if (errno == EAGAIN) {
                break;
            } else if (errno != EINTR) {
                l = Client::echec;
            }
        }
        for (int i = 0; i < 5; ++i) {
            b.tourne(1);
            QTest::qWait(10);
        }
    }
    QCOMPARE(l, Client::fin);
    QCOMPARE(recu.size(), reponse.size());
    QVERIFY(recu == reponse);
}

void TestSockets::fin_avec_les_derniers_octets_data()
{
    QTest::addColumn<QByteArray>("tete");
    QTest::addColumn<QByteArray>("fin");
    QTest::addColumn<int>("tampon");
    QTest::newRow("small answer, one call") << QByteArray() << motif(1200) << 0;
    QTest::newRow("nothing left to send") << motif(300) << QByteArray() << 0;
    QTest::newRow("large answer to a slow reader, queued behind a head")
        << motif(100 * 1024) << motif(4 << 20) << 4096;
}

// The last bytes and the end of the stream in one call: the client reads every byte,
// then the end, while the instance lives on; nothing more can be sent on it, and the
// client's own close is then reported.
void TestSockets::fin_avec_les_derniers_octets()
{
    QFETCH(QByteArray, tete);
    QFETCH(QByteArray, fin);
    QFETCH(int, tampon);
    Banc b;
    b.sur_arrivee = [&](int16_t n, int32_t) {
        b.recupere(n);
        QVERIFY(tete.isEmpty() || b.s->envoie(n, tete));
        QVERIFY(b.s->envoie_et_termine(n, fin));
        QVERIFY(!b.s->envoie(n, QByteArray("plus")));
        QVERIFY(!b.s->envoie_et_termine(n, QByteArray("plus")));
    };
    Client c(b.port, tampon);
    c.envoie(QByteArray("GET / HTTP/1.0\r\n\r\n"));
    QByteArray recu;
    QCOMPARE(lit_jusqu_a_la_fin(b, c, recu), Client::fin);
    QCOMPARE(recu.size(), tete.size() + fin.size());
    QVERIFY(recu == tete + fin);
    QCOMPARE(b.s->etat(1), std::optional<int>(7));
    c.ferme();
    QTRY_COMPARE(b.compte("fermeture 1"), 1);
}

// The answers queued on all connections together stay within the budget: a send that
// does not fit fails, until lingering queues that stalled can be dropped for it.
void TestSockets::budget_des_reponses()
{
    constexpr qsizetype taille = 8 << 20;
    constexpr qsizetype budget = 20 << 20;
    const QByteArray reponse = motif(taille);
    Banc b;
    b.s->budget_sortie(budget);
    QList<bool> envois;
    b.sur_arrivee = [&](int16_t n, int32_t) {
        b.recupere(n);
        envois << b.s->envoie(n, reponse);
    };
    // Readers that never read: what the kernel does not take stays queued.
    std::vector<std::unique_ptr<Client>> clients;
    while (!envois.contains(false) && clients.size() < 12) {
        clients.push_back(std::make_unique<Client>(b.port, 4096));
        clients.back()->envoie(QByteArray("GET /gros HTTP/1.0\r\n\r\n"));
        QTRY_COMPARE(envois.size(), int(clients.size()));
        QVERIFY(b.s->octets_en_file() <= budget);
    }
    QCOMPARE(envois.count(false), 1);
    QVERIFY(envois.size() >= 2);
    // The answered ones go to their lingering close, their readers stalled: a new
    // answer drops the stalest of them to fit.
    const int lentes = envois.size() - 1;
    for (int16_t n = 1; n <= lentes; ++n)
        QVERIFY(b.s->ferme(n));
    QCOMPARE(b.s->fermetures_en_cours(), lentes);
    QTest::qWait(1200);
    clients.push_back(std::make_unique<Client>(b.port, 4096));
    clients.back()->envoie(QByteArray("GET /gros HTTP/1.0\r\n\r\n"));
    QTRY_COMPARE(envois.size(), int(clients.size()));
    QCOMPARE(envois.last(), true);
    QVERIFY(b.s->octets_en_file() <= budget);
    QVERIFY(b.s->fermetures_en_cours() < lentes);
    // The first one closed was dropped: its reader never gets the whole answer.
    QByteArray recu;
    QTRY_VERIFY([&] {
        const Client::Lecture l = clients[0]->lit(recu);
        return l == Client::fin || l == Client::echec;
    }());
    QVERIFY(recu.size() < taille);
}

// What the kernel holds counts: answers that leave the server whole at once still sit in
// the kernel's send queues while their readers take nothing, and those queues together
// stay within the budget; the answers that fitted arrive whole once their readers read.
void TestSockets::budget_compte_la_file_du_noyau()
{
    constexpr qsizetype taille = 1 << 20;
    constexpr qsizetype budget = 4 << 20;
    constexpr int lecteurs = 12;  // three times the budget asked for
    const QByteArray reponse = motif(taille);
    Banc b;
    b.s->budget_sortie(budget);
    QList<bool> envois;
    b.sur_arrivee = [&](int16_t n, int32_t) {
        b.recupere(n);
        envois << b.s->envoie_et_termine(n, reponse);
    };
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < lecteurs; ++i) {
        clients.push_back(std::make_unique<Client>(b.port));
        clients.back()->envoie(QByteArray("GET /gros HTTP/1.0\r\n\r\n"));
        QTRY_COMPARE(envois.size(), i + 1);
        b.tourne(5);
        QVERIFY2(file_noyau_du_serveur(b.port) <= budget, qPrintable(QString::number(file_noyau_du_serveur(b.port))));
        QVERIFY(b.s->octets_en_file() <= budget);
    }
    QVERIFY(envois.count(true) >= 2);
    QVERIFY(envois.count(false) >= lecteurs - budget / taille);
    for (int i = 0; i < lecteurs; ++i) {
        if (!envois[i])
            continue;
        QByteArray recu;
        QCOMPARE(lit_jusqu_a_la_fin(b, *clients[size_t(i)], recu), Client::fin);
        QVERIFY(recu == reponse);
    }
}

TORVANE_TEST_MAIN(TestSockets)
#include "tst_sockets.moc"
