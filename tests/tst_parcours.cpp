// The road of one command as real browsers and slow links walk it: names with
// accents, spaces and the form's own signs, a request that comes in parts, two
// addresses at once, and no error-log entry for a client that closes first.
#include "support/principal.h"
#include "access/code_acces.h"
#include "commands/catalogue.h"
#include "core/serveur.h"
#include "platform/processus/lanceur.h"
#include "platform/reseau/echeancier.h"
#include "platform/reseau/sockets.h"
#include "platform/texte/texte.h"
#include "support/attendus.h"
#include "support/banc.h"

#include <QtTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// A form value as a browser encodes this page's form (ISO-8859-1): letters, digits and
// "*-._" as they are, a space as "+", every other byte as "%XX".
QByteArray encode_comme_navigateur(const QString &valeur)
{
    QByteArray resultat;
    for (const char c : valeur.toLatin1()) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z') || u == '*' || u == '-' || u == '.'
            || u == '_')
            resultat.append(c);
        else if (u == ' ')
            resultat.append('+');
        else
            resultat.append('%').append(QByteArray::number(u, 16).toUpper().rightJustified(2, '0'));
    }
    return resultat;
}

// A submission as a browser sends it: headers with Content-Length, then the body.
QByteArray tete_post(qsizetype longueur, const QByteArray &referer = "http://h:8015/domotique.htm")
{
    return "POST /domotique.htm HTTP/1.1\r\nHost: h:8015\r\nReferer: " + referer
           + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
           + QByteArray::number(longueur) + "\r\n\r\n";
}

bool acceptee(const QByteArray &page) { return page.contains("a \xe9t\xe9 prise en compte"); }
bool refusee(const QByteArray &page) { return page.contains("Demande refus"); }

} // namespace

class TestParcours : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void noms_de_commande_data();
    void noms_de_commande();
    void soumission_en_plusieurs_parties_data();
    void soumission_en_plusieurs_parties();
    void corps_qui_ne_vient_jamais();
    void fin_d_envoi_avant_le_corps();
    void meme_formulaire_sur_deux_connexions();
    void deux_adresses_en_ordre_inverse();
    void une_adresse_deux_pages();
    void page_de_la_racine_envoyee();
    void client_derriere_un_mandataire_de_confiance();
    void referer_en_minuscules();
    void client_qui_ferme_le_premier();

private:
    std::unique_ptr<Banc> banc;
    // A script under `nom` that appends its own name to marques.txt.
    void commande(const QString &nom);
    // Asks for the command page from `source` and returns the right answer to its code.
    int bonne_reponse(const char *source = nullptr);
    QByteArray corps(const QString &nom, int reponse) const
    {
        return "Device=" + encode_comme_navigateur(nom) + "&Code=" + QByteArray::number(reponse);
    }
};

void TestParcours::init()
{
    banc = std::make_unique<Banc>();
    commande("lampe.bat");
    QVERIFY(banc->demarre("formule secrete=1+2*3\r\n"));
}

void TestParcours::cleanup()
{
    banc.reset();
}

void TestParcours::commande(const QString &nom)
{
    const QString chemin = banc->chemin("actions/" + nom);
    QFile f(chemin);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nprintf '%s\\n' \"$(basename \"$0\")\" >> marques.txt\n");
    f.close();
    QVERIFY(QFile::setPermissions(chemin, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

int TestParcours::bonne_reponse(const char *source)
{
    const QByteArray page = requete(*banc, "GET /domotique.htm HTTP/1.1\r\n\r\n", 5000, source);
    const QString code = code_de(banc->s, QString::fromLatin1(source ? source : "127.0.0.1"));
    if (code.size() != 6 || !page.contains(code.toLatin1()))
        return -1;
    return evalue_formule(banc->s.reglages.formule, code);
}

void TestParcours::noms_de_commande_data()
{
    QTest::addColumn<QString>("nom");
    QTest::newRow("accent") << QString::fromUtf8("arrosage_été.bat");
    QTest::newRow("space") << "volet salon.bat";
    QTest::newRow("plus") << "a+b.bat";
    QTest::newRow("ampersand") << "chaud&froid.bat";
    QTest::newRow("percent") << "50%.bat";
    QTest::newRow("equals") << "x=1.bat";
    QTest::newRow("quote") << "dit \"oui\".bat";
    QTest::newRow("less than") << "<b>.bat";
    QTest::newRow("apostrophe and accents") << QString::fromUtf8("lumière de l'entrée.bat");
}

// Each name is listed as the page carries it, comes back as the browser encodes it, is
// launched (the very file) and journalled under its own name.
void TestParcours::noms_de_commande()
{
    QFETCH(QString, nom);
    commande(nom);
    charge_commandes(banc->s);
    const QByteArray page = requete(*banc, "GET /domotique.htm HTTP/1.1\r\n\r\n");
    QVERIFY2(page.contains("<option>" + echappe_html(nom).toLatin1() + "</option>"), page.constData());
    const int reponse = evalue_formule(banc->s.reglages.formule, banc->s.acces.code_emis);
    const QByteArray c = corps(nom, reponse);
    const QByteArray confirmation = requete(*banc, tete_post(c.size()) + c);
    QVERIFY2(acceptee(confirmation), confirmation.constData());
    QVERIFY(confirmation.contains(" commande: " + echappe_html(nom).toLatin1() + "<b>"));
    QVERIFY(banc->attends([&] { return banc->lit("actions/marques.txt") == nom.toUtf8() + "\n"; }));
    QCOMPARE(sans_fins(banc->lit("journal_2024-03.txt")), ligne_journal("                  OK", nom.toLatin1()));
    QCOMPARE(sans_fins(banc->lit("journal_2024-03.htm")),
             "<br>" + ligne_journal("                  OK", echappe_html(nom).toLatin1()));
    QVERIFY(banc->entrees_erreurs().isEmpty());
}

void TestParcours::soumission_en_plusieurs_parties_data()
{
    QTest::addColumn<QList<int>>("coupes");  // where the request is cut, from its end of headers
    QTest::addColumn<int>("ecart_ms");       // between two writes
    QTest::addColumn<bool>("attendue");      // the server sees the first part alone
    QTest::newRow("headers, then body, at once") << QList<int>{0} << 0 << false;
    QTest::newRow("headers, then body, 200 ms later") << QList<int>{0} << 200 << true;
    QTest::newRow("headers, then body, 5 s later") << QList<int>{0} << 5000 << true;
    QTest::newRow("three writes") << QList<int>{-20, 8} << 100 << true;
}

// A submission whose parts come in separate writes is one submission once whole:
// accepted, launched once, nothing logged.
void TestParcours::soumission_en_plusieurs_parties()
{
    QFETCH(QList<int>, coupes);
    QFETCH(int, ecart_ms);
    QFETCH(bool, attendue);
    // Waits of 5 s must stay within the 50 ticks a part may wait.
    banc->s.connexions.tick = 250ms;
    const int reponse = bonne_reponse();
    const QByteArray c = corps("lampe.bat", reponse);
    const QByteArray tete = tete_post(c.size());
    const QByteArray demande = tete + c;
    Client client(*banc, banc->port());
    qsizetype depuis = 0;
    bool vue_en_attente = false;
    for (const int coupe : coupes) {
        const qsizetype jusqu_a = std::clamp<qsizetype>(tete.size() + coupe, 1, demande.size() - 1);
        client.envoie(demande.mid(depuis, jusqu_a - depuis));
        depuis = jusqu_a;
        if (ecart_ms > 0) {
            vue_en_attente |= banc->attends([&] { return banc->s.connexions.attentes->nombre() == 1; }, ecart_ms);
            banc->attends([] { return false; }, ecart_ms);
        }
    }
    client.envoie(demande.mid(depuis));
    const QByteArray page = client.lit_jusqu_a_fermeture(8000);
    QVERIFY2(acceptee(page), page.constData());
    if (attendue)
        QVERIFY(vue_en_attente);
    QVERIFY(banc->attends([&] { return banc->lit("actions/marques.txt") == "lampe.bat\n"; }));
    QCOMPARE(sans_fins(banc->lit("journal_2024-03.txt")), ligne_journal("                  OK", "lampe.bat"));
    QVERIFY2(banc->entrees_erreurs().isEmpty(), qPrintable(banc->entrees_erreurs().join(u'|')));
    QCOMPARE(banc->s.connexions.attentes->nombre(), std::size_t(0));
}

// Headers whose announced body never comes: routed as they stand 50 ticks after they
// came, a submission without fields, refused once.
void TestParcours::corps_qui_ne_vient_jamais()
{
    bonne_reponse();
    Client client(*banc, banc->port());
    client.envoie(tete_post(24));
    QVERIFY(banc->attends([&] { return banc->s.connexions.attentes->nombre() == 1; }));
    QVERIFY(!banc->attends([&] { return !banc->entrees_erreurs().isEmpty(); }, 300));
    const QByteArray page = client.lit_jusqu_a_fermeture(3000);
    QVERIFY(refusee(page));
    const QStringList entrees = banc->entrees_erreurs();
    QCOMPARE(entrees.size(), 1);
    QVERIFY(entrees[0].startsWith("code non accept"));
    QCOMPARE(banc->lit("journal_2024-03.txt"), ligne_journal("     NOK_erreur code", ""));
}

// A client that ends its sending direction after the headers: the request is routed at
// once as it stands, and the answer still reaches it.
void TestParcours::fin_d_envoi_avant_le_corps()
{
    banc->s.connexions.tick = 1s;
    Client client(*banc, banc->port());
    client.envoie("GET /t_err.htm HTTP/1.1\r\nHost: h\r\n");
    QVERIFY(banc->attends([&] { return banc->s.connexions.attentes->nombre() == 1; }));
    client.demi_ferme();
    const QByteArray page = client.lit_jusqu_a_fermeture(3000);
    QVERIFY(page.startsWith(entete + "<html>"));
    QCOMPARE(banc->s.connexions.attentes->nombre(), std::size_t(0));
    QVERIFY(banc->entrees_erreurs().isEmpty());
}

// The same form on two connections at once (a double tap on a slow link): the one
// handled during the other's yields is answered as sent again; one launch, nothing
// refused or logged.
void TestParcours::meme_formulaire_sur_deux_connexions()
{
    const QByteArray c = corps("lampe.bat", bonne_reponse());
    const QByteArray demande = tete_post(c.size()) + c;
    Client premier(*banc, banc->port());
    Client second(*banc, banc->port());
    banc->attends([] { return false; }, 50);
    premier.envoie(demande);
    second.envoie(demande);
    const QByteArray a = premier.lit_jusqu_a_fermeture();
    const QByteArray b = second.lit_jusqu_a_fermeture();
    QVERIFY2((acceptee(a) && b.contains("a d\xe9j\xe0 \xe9t\xe9 prise en compte"))
                 || (acceptee(b) && a.contains("a d\xe9j\xe0 \xe9t\xe9 prise en compte")),
             (a + "\n" + b).constData());
    QVERIFY(banc->attends([&] { return banc->lit("actions/marques.txt") == "lampe.bat\n"; }));
    QCOMPARE(sans_fins(banc->lit("journal_2024-03.txt")), ligne_journal("                  OK", "lampe.bat"));
    QVERIFY(banc->entrees_erreurs().isEmpty());
    QVERIFY(banc->s.pauses.entrees.empty());
}

// Two phones each ask for a page, then answer in the opposite order: both are
// accepted, each against its own code.
void TestParcours::deux_adresses_en_ordre_inverse()
{
    const int a = bonne_reponse("127.0.0.2");
    const int b = bonne_reponse("127.0.0.3");
    const QByteArray cb = corps("lampe.bat", b);
    QVERIFY(acceptee(requete(*banc, tete_post(cb.size()) + cb, 5000, "127.0.0.3")));
    const QByteArray ca = corps("lampe.bat", a);
    QVERIFY(acceptee(requete(*banc, tete_post(ca.size()) + ca, 5000, "127.0.0.2")));
    QVERIFY(banc->attends([&] { return banc->lit("actions/marques.txt") == "lampe.bat\nlampe.bat\n"; }));
    QVERIFY(banc->entrees_erreurs().isEmpty());
}

// One address that asks for two pages: only the last one's code answers, and its use
// leaves the other address's code outstanding.
void TestParcours::une_adresse_deux_pages()
{
    const int autre = bonne_reponse("127.0.0.4");
    const int premiere = bonne_reponse("127.0.0.2");
    int seconde = bonne_reponse("127.0.0.2");
    for (int essai = 0; essai < 100 && seconde == premiere; ++essai)
        seconde = bonne_reponse("127.0.0.2");
    QVERIFY(seconde != premiere);
    const QByteArray c1 = corps("lampe.bat", premiere);
    QVERIFY(refusee(requete(*banc, tete_post(c1.size()) + c1, 5000, "127.0.0.2")));
    // That wrong answer used up the address's code and paused it.
    banc->instant += 2s;
    const QByteArray c2 = corps("lampe.bat", seconde);
    QVERIFY(refusee(requete(*banc, tete_post(c2.size()) + c2, 5000, "127.0.0.2")));
    const QByteArray c3 = corps("lampe.bat", autre);
    QVERIFY(acceptee(requete(*banc, tete_post(c3.size()) + c3, 5000, "127.0.0.4")));
}

// The page loaded from the bare address is sent with the site's root as its Referer.
void TestParcours::page_de_la_racine_envoyee()
{
    for (const QByteArray &referer : {QByteArray("http://h:8015/"), QByteArray("http://h:8015/?x=1")}) {
        requete(*banc, "GET / HTTP/1.1\r\n\r\n");
        const QByteArray c = corps("lampe.bat", evalue_formule(banc->s.reglages.formule, banc->s.acces.code_emis));
        QVERIFY2(acceptee(requete(*banc, tete_post(c.size(), referer) + c)), referer.constData());
    }
    // Another page of the site is still no command page.
    const QByteArray c = corps("lampe.bat", 1);
    QCOMPARE(requete(*banc, tete_post(c.size(), "http://h:8015/journal.htm") + c), QByteArray());
    QVERIFY(banc->entrees_erreurs().last().startsWith("Post non attendu "));
}

// Behind a trusted proxy, the forwarded address is the client: codes and pauses are
// its own, and another client of the same proxy is neither refused nor paused. The
// header from any other peer is ignored.
void TestParcours::client_derriere_un_mandataire_de_confiance()
{
    banc.reset();
    banc = std::make_unique<Banc>();
    commande("lampe.bat");
    QVERIFY(banc->demarre("formule secrete=1+2*3\r\nproxys de confiance=10.9.9.9 127.0.0.5\r\n"));
    const auto page = [&](const QByteArray &client) {
        requete(*banc, "GET /domotique.htm HTTP/1.1\r\nX-Forwarded-For: " + client + "\r\n\r\n", 5000, "127.0.0.5");
        return evalue_formule(banc->s.reglages.formule, code_de(banc->s, QString::fromLatin1(client)));
    };
    const auto envoi = [&](const QByteArray &client, int reponse, const char *source = "127.0.0.5") {
        const QByteArray c = corps("lampe.bat", reponse);
        return requete(*banc, "POST /domotique.htm HTTP/1.1\r\nReferer: http://h/domotique.htm\r\nX-Forwarded-For: "
                                  + client + "\r\nContent-Length: " + QByteArray::number(c.size()) + "\r\n\r\n" + c,
                       5000, source);
    };
    const int a = page("192.168.1.21");
    const int b = page("192.168.1.22");
    QVERIFY(refusee(envoi("192.168.1.21", a + 1)));  // a wrong answer pauses its client only
    QVERIFY(acceptee(envoi("192.168.1.22", b)));
    QVERIFY(banc->s.pauses.index.contains("192.168.1.21"));
    QVERIFY(!banc->s.pauses.index.contains("127.0.0.5"));
    QVERIFY(refusee(envoi("192.168.1.21", page("192.168.1.21"))));  // paused
    QVERIFY(banc->entrees_erreurs().last().startsWith("soumission en pause : 192.168.1.21 pour "));
    // A peer that is no trusted proxy: its header is ignored, its own address counts.
    const int c = page("192.168.1.23");
    QVERIFY(refusee(envoi("192.168.1.23", c, "127.0.0.6")));
    QVERIFY(banc->s.pauses.index.contains("127.0.0.6"));
}

// The header as an HTTP/2 browser names it behind a proxy, in small letters: the form
// still comes from the command page.
void TestParcours::referer_en_minuscules()
{
    const QByteArray c = corps("lampe.bat", bonne_reponse());
    QByteArray demande = tete_post(c.size()) + c;
    demande.replace("Referer: ", "referer: ");
    QVERIFY(acceptee(requete(*banc, demande)));
    QVERIFY(banc->entrees_erreurs().isEmpty());
}

// Clients that close as soon as they have the end of the answer (as curl does) while
// the route yields: the journal page and the confirmation, 20 times each, leave no
// error-log entry.
void TestParcours::client_qui_ferme_le_premier()
{
    for (int i = 0; i < 20; ++i) {
        Client client(*banc, banc->port());
        client.envoie("GET /journal.htm HTTP/1.1\r\n\r\n");
        QVERIFY(client.lit_jusqu_a_fermeture().endsWith("</body></html>"));
        client.ferme();
        banc->attends([] { return false; }, 5);
    }
    for (int i = 0; i < 20; ++i) {
        const QByteArray c = corps("lampe.bat", bonne_reponse());
        Client client(*banc, banc->port());
        client.envoie(tete_post(c.size()) + c);
        QVERIFY(acceptee(client.lit_jusqu_a_fermeture()));
        client.ferme();
        banc->attends([] { return false; }, 5);
    }
    QVERIFY(banc->attends([&] { return banc->s.HTTP_serveur->nombre() == 1; }));
    QVERIFY2(banc->entrees_erreurs().isEmpty(), qPrintable(banc->entrees_erreurs().join(u'|')));
    // curl, which closes once it has read the end.
    QProcess curl;
    for (int i = 0; i < 20; ++i) {
        curl.start("curl", {"-s", "-o", "/dev/null", QStringLiteral("http://127.0.0.1:%1/journal.htm").arg(banc->port())});
        QVERIFY(banc->attends([&] { return curl.state() == QProcess::NotRunning || curl.waitForFinished(1); }, 5000));
        QCOMPARE(curl.exitCode(), 0);
    }
    QVERIFY(banc->attends([&] { return banc->s.HTTP_serveur->nombre() == 1; }));
    QVERIFY2(banc->entrees_erreurs().isEmpty(), qPrintable(banc->entrees_erreurs().join(u'|')));
}

TORVANE_TEST_MAIN(TestParcours)
#include "tst_parcours.moc"
