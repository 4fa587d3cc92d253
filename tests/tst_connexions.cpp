// Connection slots on real loopback connections: numbering, the counter, the four
// close paths, the delayed close and the slot-state button.
#include "support/principal.h"
#include "core/connexions.h"
#include "core/serveur.h"
#include "platform/reseau/sockets.h"
#include "support/banc.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class TestConnexions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void premiere_connexion_slot_1();
    void deux_connexions_et_retour_a_zero();
    void fermeture_par_le_pair();
    void erreur_socket_sans_fermeture_armee();
    void etats_avec_le_seul_ecouteur();
    void fermeture_differee_ferme_le_slot();
    void fermeture_differee_ne_touche_pas_un_slot_reutilise();
    void compteur_au_sommet_prend_le_plus_petit_libre();
    void slot_absent_deux_entrees();
    void plus_de_32767_connexions_chevauchantes();
    void connexion_muette_fermee_apres_le_delai();

private:
    std::unique_ptr<Banc> banc;
    Serveur &s() { return banc->s; }
    bool attend_slot(int16_t n, bool present = true)
    {
        return banc->attends([&] { return s().HTTP_serveur->existe(n) == present; });
    }
};

void TestConnexions::init()
{
    banc = std::make_unique<Banc>();
    QVERIFY(banc->demarre());
    // These tests drive the slots by hand: the requests they send are never routed.
    s().HTTP_serveur->traite();
}

void TestConnexions::cleanup()
{
    banc.reset();
}

void TestConnexions::premiere_connexion_slot_1()
{
    Client client(*banc, banc->port());
    QVERIFY(attend_slot(1));
    QCOMPARE(s().connexions.compteur_connexions, int16_t(1));
    QVERIFY(s().fenetre.Label7.toInt() > 0);
    QCOMPARE(*s().HTTP_serveur->etat(1), 7);
}

void TestConnexions::deux_connexions_et_retour_a_zero()
{
    Client a(*banc, banc->port());
    QVERIFY(attend_slot(1));
    Client b(*banc, banc->port());
    QVERIFY(attend_slot(2));
    ferme_connexion(s(), 2);
    QCOMPARE(s().connexions.compteur_connexions, int16_t(2));
    QCOMPARE(s().fenetre.Label14, QStringLiteral("2 2"));
    ferme_connexion(s(), 1);
    QCOMPARE(s().connexions.compteur_connexions, int16_t(0));
    QCOMPARE(s().fenetre.Label14, QStringLiteral("1 0"));
    Client c(*banc, banc->port());
    QVERIFY(attend_slot(1));
    QVERIFY(banc->entrees_erreurs().isEmpty());
    // The closed clients see the end of their stream.
    a.lit_jusqu_a_fermeture();
    QVERIFY(a.ferme_par_serveur());
}

void TestConnexions::fermeture_par_le_pair()
{
    Client client(*banc, banc->port());
    QVERIFY(attend_slot(1));
    client.ferme();
    QVERIFY(attend_slot(1, false));
    QCOMPARE(s().connexions.compteur_connexions, int16_t(0));
    QCOMPARE(s().fenetre.Label14, QStringLiteral("1 0"));
    QVERIFY2(banc->entrees_erreurs().isEmpty(), qPrintable(banc->entrees_erreurs().join(u'|')));
}

void TestConnexions::erreur_socket_sans_fermeture_armee()
{
    Client client(*banc, banc->port());
    QVERIFY(attend_slot(1));
    client.reinitialise();
    QVERIFY(attend_slot(1, false));
    const QStringList entrees = banc->entrees_erreurs();
    QCOMPARE(entrees.size(), 3);
    QVERIFY(entrees[0].startsWith("HTTP-serveur_error  1  10054  The connection is reset by remote side  "));
    QVERIFY(entrees[0].endsWith("  HTTP_serveur  0False\r\n"));
    QCOMPARE(entrees[1], QStringLiteral("HTTP-serveur_on error error  index= 1   item =0"));
    QCOMPARE(entrees[2], QStringLiteral("HTTP-serveur_on error error  index= 1   item =1"));
    QCOMPARE(s().connexions.compteur_connexions, int16_t(0));
    QCOMPARE(s().fenetre.Label14, QStringLiteral("10"));
}

void TestConnexions::etats_avec_le_seul_ecouteur()
{
    s().fenetre.etat[3] = "avant";
    etats_slots(s());
    QCOMPARE(s().fenetre.etat[0], QStringLiteral("2"));
    QCOMPARE(s().fenetre.etat[3], QStringLiteral("avant"));
    QCOMPARE(s().fenetre.etat[1], QStringLiteral("etat"));
    QCOMPARE(s().fenetre.Label14, QStringLiteral("1  0"));
    Client client(*banc, banc->port());
    QVERIFY(attend_slot(1));
    etats_slots(s());
    QCOMPARE(s().fenetre.etat[1], QStringLiteral("7"));
}

void TestConnexions::fermeture_differee_ferme_le_slot()
{
    Client client(*banc, banc->port());
    QVERIFY(attend_slot(1));
    fermeture_differee(s(), 1, 50);
    QCOMPARE(compteur(s(), 1).toInt() > 40, true);
    // Arming again keeps the running count.
    fermeture_differee(s(), 1, 5000);
    QVERIFY(compteur(s(), 1).toInt() <= 50);
    QVERIFY(s().HTTP_serveur->existe(1));
    QVERIFY(attend_slot(1, false));
    QCOMPARE(compteur(s(), 1), QString());
    client.lit_jusqu_a_fermeture();
    QVERIFY(client.ferme_par_serveur());
    QVERIFY(banc->entrees_erreurs().isEmpty());
}

void TestConnexions::fermeture_differee_ne_touche_pas_un_slot_reutilise()
{
    // A close armed for a connection that is gone...
    fermeture_differee(s(), 1, 5);
    // ...and a new connection that takes the same number.
    Client client(*banc, banc->port());
    QVERIFY(attend_slot(1));
    QVERIFY(banc->attends([&] { return banc->entrees_erreurs().size() == 2; }));
    QCOMPARE(banc->entrees_erreurs(), QStringList(2, "HTTP-serveur_sub  close error     1**"));
    QVERIFY(s().HTTP_serveur->existe(1));
    // The new connection's own delayed close still arms and works.
    fermeture_differee(s(), 1, 5);
    QVERIFY(attend_slot(1, false));
    QCOMPARE(banc->entrees_erreurs().size(), 2);
}

void TestConnexions::compteur_au_sommet_prend_le_plus_petit_libre()
{
    Client a(*banc, banc->port());
    QVERIFY(attend_slot(1));
    s().connexions.compteur_connexions = 32767;
    Client b(*banc, banc->port());
    QVERIFY(attend_slot(2));
    QCOMPARE(s().connexions.compteur_connexions, int16_t(32767));
    ferme_connexion(s(), 1);
    Client c(*banc, banc->port());
    QVERIFY(attend_slot(1));
    QCOMPARE(s().HTTP_serveur->nombre(), 3);
}

void TestConnexions::slot_absent_deux_entrees()
{
    ferme_connexion(s(), 7);
    QCOMPARE(banc->entrees_erreurs(), QStringList(2, "HTTP-serveur_sub  close error     7**"));
    QCOMPARE(s().fenetre.Label14, QStringLiteral("1 0"));
}

// One connection stays open the whole time, so the counter never returns to 0 and
// climbs to the top of its range; from there every new connection takes the lowest
// free number, and the held one keeps its own.
void TestConnexions::plus_de_32767_connexions_chevauchantes()
{
    // The held connection sends nothing: its silence delay must outlast the test.
    s().connexions.tick = std::chrono::seconds(2);
    Client tenu(*banc, banc->port());
    QVERIFY(attend_slot(1));
    const uint64_t identite = s().HTTP_serveur->identite(1);
    const int premier_id = s().fenetre.Label7.toInt();
    int total = 0;
    while (total < 33000) {
        for (int i = 0; i < 200; ++i, ++total) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // The ports these leave in TIME_WAIT must not keep other tests' listeners out.
            const int oui = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &oui, sizeof oui);
            sockaddr_in source {};
            source.sin_family = AF_INET;
            source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + uint32_t(total % 200));
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source), 0);
            sockaddr_in cible {};
            cible.sin_family = AF_INET;
            cible.sin_port = htons(uint16_t(banc->port()));
            cible.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&cible), sizeof cible), 0);
            ::close(fd);
        }
        QVERIFY(banc->attends([&] {
            return s().fenetre.Label7.toInt() == premier_id + total && s().HTTP_serveur->nombre() == 2;
        }));
        QVERIFY(s().connexions.compteur_connexions > 0);
    }
    QCOMPARE(s().connexions.compteur_connexions, int16_t(32767));
    QCOMPARE(s().HTTP_serveur->identite(1), identite);
    QVERIFY(banc->entrees_erreurs().isEmpty());
}

// A client that connects and sends nothing is closed 50 ticks after it opened, as a
// delayed close that runs out closes a slot: the counter, the status text, the
// server's end of the stream, and no entry.
void TestConnexions::connexion_muette_fermee_apres_le_delai()
{
    s().connexions.tick = std::chrono::milliseconds(20);
    Client muet(*banc, banc->port());
    QVERIFY(attend_slot(1));
    QElapsedTimer ecoule;
    ecoule.start();
    QCOMPARE(compteur(s(), 1).toInt() > 40, true);
    QVERIFY(attend_slot(1, false));
    QVERIFY(ecoule.elapsed() >= 50 * 20 - 100);
    QCOMPARE(s().connexions.compteur_connexions, int16_t(0));
    QCOMPARE(s().fenetre.Label14, QStringLiteral("1 0"));
    QVERIFY(banc->attends([&] { return muet.lit_jusqu_a_fermeture(10), muet.ferme_par_serveur(); }));
    // A client that speaks in time is not closed for its silence.
    Client parlant(*banc, banc->port());
    QVERIFY(attend_slot(1));
    parlant.envoie("GET /domotique.htm HTTP/1.1\r\n\r\n");
    QVERIFY(banc->attends([&] { return fermetures_armees(s()) == 1; }));
    QVERIFY(banc->entrees_erreurs().isEmpty());
}

TORVANE_TEST_MAIN(TestConnexions)
#include "tst_connexions.moc"
