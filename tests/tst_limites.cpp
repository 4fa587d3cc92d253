// What one source can write to the error log and the journals: floods of each kind of
// logged request from one loopback address and from several, against the burst, the
// steady rate and the minute's summary; the size cap of a month's files; the source of
// an IPv6 address.
#include "support/principal.h"
#include "access/code_acces.h"
#include "core/erreurs.h"
#include "core/limites.h"
#include "core/serveur.h"
#include "platform/reseau/sockets.h"
#include "serveur/demarrage.h"
#include "support/attendus.h"
#include "support/banc.h"
#include "support/pannes.h"

#include <QProcess>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

const QString journal_txt = QStringLiteral("journal_2024-03.txt");
const QString journal_htm = QStringLiteral("journal_2024-03.htm");

QByteArray soumet(const QByteArray &code)
{
    return soumission_http("Device=marque.bat&Code=" + code);
}

// The kinds of logged request: what is sent, how its error-log entry begins, and
// whether it also writes the journals' refusal lines.
void genres_de_requetes()
{
    QTest::addColumn<QByteArray>("demande");
    QTest::addColumn<QString>("debut");
    QTest::addColumn<bool>("journalisee");
    QTest::newRow("POST sans Referer de 4 Ko")
        << "POST /domotique.htm HTTP/1.1\r\nHost: h\r\nX-Bourre: " + QByteArray(4000, 'a') + "\r\n\r\n"
        << "erreur dans le traitement POST /domotique.htm HTTP/1.1\r\nHost: h\r\nX-Bourre: aaa" << false;
    QTest::newRow("plus de 32767 caractères")
        << soumission_http("Device=" + QByteArray(32 * 1024, '"') + "&Code=1")
        << "erreur dans le traitement POST /domotique.htm" << false;
    QTest::newRow("Ni GET Ni post") << QByteArray("PUT /x HTTP/1.1\r\n\r\n") << "Ni GET Ni post PUT /x HTTP/1.1\r\n\r\n" << false;
    QTest::newRow("Post non attendu") << soumission_http("Device=a&Code=1", "http://h/autre.htm")
                                      << "Post non attendu POST /domotique.htm " << false;
    QTest::newRow("fichier non attendu") << QByteArray("GET /absent.htm HTTP/1.1\r\n\r\n") << "fichier non attendu 2   "
                                         << false;
    QTest::newRow("demande courte") << QByteArray("abc") << "demande HTTP de longueur inférieure à 3" << false;
    QTest::newRow("mauvaise réponse") << soumet("1") << "code non accepté POST /domotique.htm" << true;
}

} // namespace

class TestLimites : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void flot_d_une_adresse_data() { genres_de_requetes(); }
    void flot_d_une_adresse();
    void flot_de_plusieurs_adresses_data() { genres_de_requetes(); }
    void flot_de_plusieurs_adresses();
    void mauvaises_reponses_d_une_nouvelle_adresse_a_chaque_fois();
    void entrees_sans_requete_sous_la_limite_globale();
    void table_des_sources_bornee();
    void sources_des_adresses_data();
    void sources_des_adresses();
    void resume_au_tick_de_la_minute();
    void echecs_tls_par_adresse();
    void plafond_lisible_data();
    void plafond_lisible();
    void plafond_du_mois();

private:
    std::unique_ptr<Banc> banc;
    LimitesEntrees &limites() { return banc->s.limites; }
    // The error-log entries that begin with `debut`.
    int entrees(const QString &debut) const
    {
        const QStringList toutes = banc->entrees_erreurs();
        return int(std::count_if(toutes.begin(), toutes.end(), [&](const QString &e) { return e.startsWith(debut); }));
    }
    int lignes(const QString &nom) const { return int(banc->lit(nom).count("\r\n")); }
    // Sends `demande` `fois` times from `source`, each on a fresh connection; false when
    // an answer differs from the first one (a left-out entry changes no answer).
    bool envoie(const QByteArray &demande, int fois, const char *source = nullptr);
    // Asks for the command page and returns the right answer.
    int bonne_reponse();

    QByteArray premiere_reponse;
    bool premiere_vue = false;
};

void TestLimites::init()
{
    banc = std::make_unique<Banc>();
    banc->ecrit("actions/marque.bat", "#!/bin/sh\necho lance >> marque.txt\n");
    QFile::setPermissions(banc->chemin("actions/marque.bat"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(banc->demarre("formule secrete=1*2*3+4\r\n"));
    // Every wrong answer is checked and written, none refused by a pause.
    banc->s.pauses.base = 0ms;
    premiere_vue = false;
}

void TestLimites::cleanup()
{
    banc.reset();
}

bool TestLimites::envoie(const QByteArray &demande, int fois, const char *source)
{
    for (int i = 0; i < fois; ++i) {
        const QByteArray reponse = requete(*banc, demande, 5000, source);
        if (!premiere_vue) {
            premiere_reponse = reponse;
            premiere_vue = true;
        } else if (reponse != premiere_reponse) {
            return false;
        }
    }
    return true;
}

int TestLimites::bonne_reponse()
{
    const QByteArray page = requete(*banc, "GET /domotique.htm HTTP/1.1\r\n\r\n");
    const QString code = banc->s.acces.code_emis;
    if (code.size() != 6 || !page.contains(code.toLatin1()))
        return -1;
    return evalue_formule(banc->s.reglages.formule, code);
}

// One address floods: its burst is written, then its rate, and nothing else; the
// journals' refusal lines follow their entries; the summary counts the others, once.
void TestLimites::flot_d_une_adresse()
{
    QFETCH(QByteArray, demande);
    QFETCH(QString, debut);
    QFETCH(bool, journalisee);
    limites().rafale = 4;
    limites().debit_adresse = 2;
    limites().debit_total = 0;

    QVERIFY(envoie(demande, 10));
    QCOMPARE(entrees(debut), 4);
    QCOMPARE(banc->entrees_erreurs().size(), 4);
    QCOMPARE(lignes(journal_txt), journalisee ? 4 : 0);
    QCOMPARE(lignes(journal_htm), journalisee ? 4 : 0);
    banc->instant += 1s;
    QVERIFY(envoie(demande, 10));
    QCOMPARE(banc->entrees_erreurs().size(), 6);
    QCOMPARE(entrees(debut), 6);
    QCOMPARE(lignes(journal_txt), journalisee ? 6 : 0);
    QCOMPARE(lignes(journal_htm), journalisee ? 6 : 0);

    note_entrees_omises(banc->s);
    QCOMPARE(banc->entrees_erreurs().last(), QStringLiteral("entrées non écrites (débit dépassé) : 14, 127.0.0.1 : 14"));
    // Nothing left out since: no line.
    note_entrees_omises(banc->s);
    QCOMPARE(banc->entrees_erreurs().size(), 7);
}

// Several addresses flood in turn: the rate over all holds them together, the rate of
// one holds it alone, and the summary names the first five and counts the others.
void TestLimites::flot_de_plusieurs_adresses()
{
    QFETCH(QByteArray, demande);
    QFETCH(QString, debut);
    QFETCH(bool, journalisee);
    limites().rafale = 4;
    limites().debit_adresse = 2;
    limites().debit_total = 4;
    const QList<QByteArray> sources = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5",
                                       "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9"};
    const auto tour = [&] {
        for (const QByteArray &source : sources)
            if (!envoie(demande, 1, source.constData()))
                return false;
        return true;
    };
    // Two rounds: the burst over all takes the first four addresses' first requests.
    QVERIFY(tour() && tour());
    QCOMPARE(entrees(debut), 4);
    // A second later, four more over all, again the first four of the round.
    banc->instant += 1s;
    QVERIFY(tour() && tour());
    QCOMPARE(entrees(debut), 8);
    // One address alone, everything refilled: its own burst, then its own rate.
    banc->instant += 10s;
    QVERIFY(envoie(demande, 10, "127.0.0.2"));
    QCOMPARE(entrees(debut), 12);
    banc->instant += 1s;
    QVERIFY(envoie(demande, 10, "127.0.0.2"));
    QCOMPARE(entrees(debut), 14);
    QCOMPARE(banc->entrees_erreurs().size(), 14);
    QCOMPARE(lignes(journal_txt), journalisee ? 14 : 0);
    QCOMPARE(lignes(journal_htm), journalisee ? 14 : 0);

    note_entrees_omises(banc->s);
    QCOMPARE(banc->entrees_erreurs().last(),
             QStringLiteral("entrées non écrites (débit dépassé) : 38, 127.0.0.6 : 4, 127.0.0.7 : 4, 127.0.0.8 : 4, "
                            "127.0.0.9 : 4, 127.0.0.2 : 16, 3 autres adresses : 6"));
}

// Wrong answers from a new address each time (each paused once, never twice): only the
// rate over all holds them. A refusal is in the error log and both journals, or in none.
void TestLimites::mauvaises_reponses_d_une_nouvelle_adresse_a_chaque_fois()
{
    banc->s.pauses.base = 1000ms;
    limites().rafale = 4;
    limites().debit_adresse = 2;
    limites().debit_total = 4;
    const auto depuis = [&](int premiere, int nombre) {
        for (int i = premiere; i < premiere + nombre; ++i)
            if (!envoie(soumet("1"), 1, QByteArray("127.0.0." + QByteArray::number(i)).constData()))
                return false;
        return true;
    };
    QVERIFY(depuis(10, 40));
    QCOMPARE(entrees("code non accepté "), 4);
    banc->instant += 1s;
    QVERIFY(depuis(50, 40));
    QCOMPARE(entrees("code non accepté "), 8);
    QCOMPARE(banc->entrees_erreurs().size(), 8);
    QCOMPARE(banc->lit(journal_txt), ligne_journal("     NOK_erreur code", "marque.bat").repeated(8));
    QCOMPARE(lignes(journal_htm), 8);
    note_entrees_omises(banc->s);
    QCOMPARE(banc->entrees_erreurs().last(),
             QStringLiteral("entrées non écrites (débit dépassé) : 72, 127.0.0.14 : 1, 127.0.0.15 : 1, 127.0.0.16 : 1, "
                            "127.0.0.17 : 1, 127.0.0.18 : 1, 67 autres adresses : 67"));
}

// An entry with no request behind it (a socket fault, the start-up) is under the rate
// over all only, and takes its share of it from the requests' entries.
void TestLimites::entrees_sans_requete_sous_la_limite_globale()
{
    limites().rafale = 4;
    limites().debit_adresse = 1;
    limites().debit_total = 2;
    for (int i = 0; i < 10; ++i)
        note_erreur(banc->s, QStringLiteral("HTTP-serveur_accept error  essai ") + QString::number(i));
    QCOMPARE(entrees("HTTP-serveur_accept error  essai "), 4);
    QVERIFY(!note_erreur_de(banc->s, QStringLiteral("127.0.0.1"), QStringLiteral("refus")));
    banc->instant += 1s;
    QVERIFY(note_erreur_de(banc->s, QStringLiteral("127.0.0.1"), QStringLiteral("refus")));
    QVERIFY(note_erreur_de(banc->s, QStringLiteral("127.0.0.2"), QStringLiteral("refus")));
    QVERIFY(!note_erreur_de(banc->s, QStringLiteral("127.0.0.3"), QStringLiteral("refus")));
    note_entrees_omises(banc->s);
    QCOMPARE(banc->entrees_erreurs(),
             (QStringList{"HTTP-serveur_accept error  essai 0", "HTTP-serveur_accept error  essai 1",
                          "HTTP-serveur_accept error  essai 2", "HTTP-serveur_accept error  essai 3", "refus", "refus",
                          "entrées non écrites (débit dépassé) : 8, 127.0.0.1 : 1, 127.0.0.3 : 1, sans adresse : 6"}));
}

// The buckets of the last `taille_max` sources are kept: the least recently seen is
// forgotten first and comes back with a full burst; the table never grows past it.
void TestLimites::table_des_sources_bornee()
{
    limites().rafale = 2;
    limites().debit_adresse = 1;
    limites().debit_total = 0;
    limites().taille_max = 2;
    const auto note = [&](const char *adresse) { return note_erreur_de(banc->s, adresse, QStringLiteral("refus")); };
    QVERIFY(note("10.0.0.1") && note("10.0.0.1") && !note("10.0.0.1"));
    QVERIFY(note("10.0.0.2") && note("10.0.0.2") && !note("10.0.0.2"));
    // 10.0.0.1 is still known, and still empty: it becomes the most recently seen.
    QVERIFY(!note("10.0.0.1"));
    QVERIFY(note("10.0.0.3"));
    QCOMPARE(limites().sources.size(), size_t(2));
    QCOMPARE(limites().index.size(), 2);
    // 10.0.0.2 was forgotten for 10.0.0.3; 10.0.0.1 was not.
    QVERIFY(!note("10.0.0.1"));
    QVERIFY(note("10.0.0.2"));
    QCOMPARE(limites().sources.size(), size_t(2));
}

void TestLimites::sources_des_adresses_data()
{
    QTest::addColumn<QString>("adresse");
    QTest::addColumn<QString>("source");
    QTest::newRow("IPv4") << "192.168.1.20" << "192.168.1.20";
    QTest::newRow("IPv6 entière") << "2001:db8:1:2:3:4:5:6" << "2001:db8:1:2::/64";
    QTest::newRow("IPv6 abrégée") << "2001:db8::1" << "2001:db8::/64";
    QTest::newRow("même /64") << "2001:db8:0:0:ffff:ffff:ffff:ffff" << "2001:db8::/64";
    QTest::newRow("lien local") << "fe80::1" << "fe80::/64";
    QTest::newRow("boucle IPv6") << "::1" << "::/64";
    QTest::newRow("IPv4 dans IPv6") << "::ffff:10.0.0.1" << "10.0.0.1";
    QTest::newRow("pas une adresse") << "ab:cd:zz" << "ab:cd:zz";
    QTest::newRow("aucune") << "" << "";
}

// An IPv6 host holds a whole /64: its addresses share one bucket.
void TestLimites::sources_des_adresses()
{
    QFETCH(QString, adresse);
    QFETCH(QString, source);
    QCOMPARE(source_entrees(adresse), source);
}

// Timer1's tick writes the summary: once for what was left out, nothing on the ticks
// after it.
void TestLimites::resume_au_tick_de_la_minute()
{
    limites().rafale = 1;
    limites().debit_adresse = 1;
    for (int i = 0; i < 3; ++i)
        note_erreur_de(banc->s, QStringLiteral("2001:db8::") + QString::number(i + 1), QStringLiteral("refus"));
    QCOMPARE(banc->entrees_erreurs(), QStringList{"refus"});
    banc->s.Timer1.setInterval(5);
    const QString resume = QStringLiteral("entrées non écrites (débit dépassé) : 2, 2001:db8::/64 : 2");
    QVERIFY(banc->attends([&] { return banc->entrees_erreurs().size() == 2; }));
    QCOMPARE(banc->entrees_erreurs().last(), resume);
    int ticks = 0;
    QObject compteur;  // the count goes with this test
    QObject::connect(&banc->s.Timer1, &QTimer::timeout, &compteur, [&ticks] { ++ticks; });
    QVERIFY(banc->attends([&] { return ticks >= 3; }));
    QCOMPARE(banc->entrees_erreurs(), (QStringList{"refus", resume}));
}

// Plain text on the TLS port fails the handshake: the failure entries count under the
// peer's address.
void TestLimites::echecs_tls_par_adresse()
{
    banc = std::make_unique<Banc>();
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-keyout", banc->chemin("torvane.key"), "-out", banc->chemin("torvane.crt"), "-days", "400",
                              "-subj", "/CN=127.0.0.1"});
    QVERIFY(openssl.waitForFinished(20000) && openssl.exitCode() == 0);
    const int port_tls = port_libre();
    QVERIFY(banc->demarre("port_tls=" + QByteArray::number(port_tls) + "\r\n"));
    QVERIFY(banc->s.tls.ecoute);
    limites().rafale = 2;
    limites().debit_adresse = 1;
    limites().debit_total = 0;
    for (const char *source : {"127.0.0.2", "127.0.0.3"})
        for (int i = 0; i < 5; ++i) {
            Client client(*banc, port_tls, source);
            client.envoie("GET /domotique.htm HTTP/1.0\r\n\r\n");
            QVERIFY(!client.lit_jusqu_a_fermeture().contains("HTTP/1.0 200"));
        }
    QVERIFY(banc->attends([&] { return banc->s.HTTP_serveur->nombre() == 2; }));
    QCOMPARE(entrees("HTTP-serveur_tls error  "), 4);
    note_entrees_omises(banc->s);
    QCOMPARE(banc->entrees_erreurs().last(),
             QStringLiteral("entrées non écrites (débit dépassé) : 6, 127.0.0.2 : 3, 127.0.0.3 : 3"));
}

void TestLimites::plafond_lisible_data()
{
    QTest::addColumn<qint64>("plafond");
    QTest::addColumn<QString>("texte");
    QTest::newRow("64 Mio") << qint64(64) * 1048576 << "64 Mio";
    QTest::newRow("1 Mio") << qint64(1048576) << "1 Mio";
    QTest::newRow("pas un Mio entier") << qint64(1048577) << "1048577 octets";
    QTest::newRow("petit") << qint64(3000) << "3000 octets";
}

void TestLimites::plafond_lisible()
{
    QFETCH(qint64, plafond);
    QFETCH(QString, texte);
    limites().plafond = plafond;
    QCOMPARE(::plafond_lisible(banc->s), texte);
}

// A month's error log and the refusals of its journals stop at the cap: one line says
// so in each, later entries go to standard error only, the server answers as before,
// accepted launches and their ends are still journalled, and a new month starts afresh.
void TestLimites::plafond_du_mois()
{
    SortieErreurs sortie;
    limites().debit_adresse = 0;
    limites().debit_total = 0;
    limites().plafond = 3000;
    const QByteArray journal_plein = date_heure + "  :   *** journal plein (3000 octets) : les refus suivants de ce mois "
                                                  "vont sur la sortie d'erreurs, les commandes accept\xe9" "es restent "
                                                  "\xe9" "crites ici\r\n";
    const QString erreurs_plein = QStringLiteral("journal d'erreurs plein (3000 octets) : les entrées suivantes de ce mois "
                                                 "vont sur la sortie d'erreurs");
    const auto pleins = [&] {
        return banc->entrees_erreurs().contains(erreurs_plein) && banc->lit(journal_txt).endsWith(journal_plein)
               && banc->lit(journal_htm).endsWith("<br>" + journal_plein);
    };
    int refus = 0;
    for (; refus < 200 && !pleins(); ++refus)
        QVERIFY(envoie(soumet("1"), 1));
    QVERIFY(pleins());
    QVERIFY(envoie(soumet("1"), 5));
    refus += 5;
    // Each file grew up to its cap, then took its one cap line.
    const QStringList entrees_log = banc->entrees_erreurs();
    QCOMPARE(entrees_log.count(erreurs_plein), 1);
    QCOMPARE(entrees_log.last(), erreurs_plein);
    const qsizetype fin_log = banc->journal_erreurs().indexOf(date_heure + "*****: " + erreurs_plein.toLatin1());
    QVERIFY2(fin_log <= 3000 && fin_log > 2800, qPrintable(QString::number(fin_log)));
    for (const QString &nom : {journal_txt, journal_htm}) {
        const QByteArray journal = banc->lit(nom);
        QCOMPARE(int(journal.count(journal_plein)), 1);
        const qsizetype fin = journal.indexOf(journal_plein) - (nom == journal_htm ? 4 : 0);
        QVERIFY2(fin <= 3000 && fin > 2800, qPrintable(nom + u' ' + QString::number(fin)));
    }
    // Every refusal went to its file or, past the cap, to standard error.
    const QString sortie_log = QStringLiteral("torvane: journal d'erreurs plein: ") + QString::fromLatin1(date_heure)
                               + QStringLiteral("*****: code non accepté POST /domotique.htm");
    QCOMPARE(int(sortie.texte().count(sortie_log)), refus - (entrees_log.size() - 1));
    const int dans_les_deux = std::min(lignes(journal_txt), lignes(journal_htm)) - 1;
    const QString sortie_journal = QStringLiteral(" non écrite (journal plein) : ")
                                   + QString::fromLatin1(ligne_journal("     NOK_erreur code", "marque.bat"));
    QCOMPARE(int(sortie.texte().count(sortie_journal)), refus - dans_les_deux);
    QVERIFY(sortie.texte().contains("torvane: entrée des journaux" + sortie_journal));

    // Past the cap, an accepted submission is journalled, and so is its end.
    const int juste = bonne_reponse();
    QVERIFY(juste >= 0);
    QVERIFY(requete(*banc, soumet(QByteArray::number(juste))).contains("prise en compte"));
    QVERIFY(banc->attends([&] { return banc->lit(journal_txt).contains(" fin code 0 "); }));
    QVERIFY(banc->lit(journal_txt).contains(journal_plein + ligne_journal("                  OK", "marque.bat")));
    QVERIFY(banc->lit(journal_htm).contains(" fin code 0 "));

    // A new month: fresh files.
    banc->maintenant = QDateTime(QDate(2024, 4, 1), QTime(0, 0, 1));
    bascule_mois(banc->s);
    QVERIFY(envoie(soumet("1"), 1));
    QCOMPARE(banc->entrees_erreurs().size(), 1);
    QVERIFY(banc->entrees_erreurs().first().startsWith("code non accepté POST /domotique.htm"));
    QCOMPARE(int(banc->lit("journal_2024-04.txt").count("NOK_erreur code")), 1);
    QCOMPARE(int(banc->lit("journal_2024-04.htm").count("NOK_erreur code")), 1);
}

TORVANE_TEST_MAIN(TestLimites)
#include "tst_limites.moc"
