// What a hostile client on the home network tries: guessing answers, reading the
// error log or a settings copy back, forging journal lines, filling the disk; and the
// start-up's word about the default formula.
#include "support/principal.h"
#include "access/code_acces.h"
#include "access/pause.h"
#include "core/reglages.h"
#include "core/serveur.h"
#include "support/attendus.h"
#include "access/connus.h"
#include "support/banc.h"
#include "support/pannes.h"

#include <QProcess>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QByteArray journal_txt = "journal_2024-03.txt";
const QByteArray journal_htm = "journal_2024-03.htm";
const QString journal_erreurs = QStringLiteral("2024-03_erreur.txt");

QByteArray soumet(const QByteArray &code, const QByteArray &appareil = "marque.bat")
{
    return soumission_http("Device=" + appareil + "&Code=" + code);
}

bool refusee(const QByteArray &page)
{
    return page.startsWith(entete + "<html>") && page.contains("Demande refus");
}

bool acceptee(const QByteArray &page)
{
    return page.contains("prise en compte");
}

bool lien_dur(const Banc &banc, const QString &de, const QString &vers)
{
    return ::link(QFile::encodeName(banc.chemin(de)).constData(), QFile::encodeName(banc.chemin(vers)).constData())
           == 0;
}

} // namespace

class TestSecurite : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void un_devineur_est_mis_en_pause();
    void pauses_par_adresse_table_bornee();
    void table_des_pauses_pleine();
    void appareil_connu_garde_sa_place();
    void appareil_connu_se_souvient_apres_redemarrage();
    void cle_des_pauses_data();
    void cle_des_pauses();
    void duree_des_pauses_data();
    void duree_des_pauses();
    void reponse_acceptee_ecrite_nulle_part();
    void journal_erreurs_jamais_servi_data();
    void journal_erreurs_jamais_servi();
    void journal_erreurs_ni_par_lien_ni_lisible();
    void secrets_jamais_servis_data();
    void secrets_jamais_servis();
    void une_entree_une_ligne();
    void ecritures_bornees_par_requete();
    void lien_dur_avant_un_enregistrement();
    void formule_par_defaut_annoncee_data();
    void formule_par_defaut_annoncee();

private:
    std::unique_ptr<Banc> banc;
    // Asks for the command page (from `source` when given) and returns the right answer.
    int bonne_reponse(const char *source = nullptr);
    int lignes(const QByteArray &nom) const { return int(banc->lit(nom).count("\r\n")); }
};

void TestSecurite::init()
{
    banc = std::make_unique<Banc>();
    banc->ecrit("actions/marque.bat", "#!/bin/sh\necho lance >> marque.txt\n");
    QFile::setPermissions(banc->chemin("actions/marque.bat"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(banc->demarre("formule secrete=1*2*3+4\r\n"));
}

void TestSecurite::cleanup()
{
    banc.reset();
}

int TestSecurite::bonne_reponse(const char *source)
{
    const QByteArray page = requete(*banc, "GET /domotique.htm HTTP/1.1\r\n\r\n", 5000, source);
    const QString code = banc->s.acces.code_emis;
    if (code.size() != 6 || !page.contains(code.toLatin1()))
        return -1;
    return evalue_formule(banc->s.reglages.formule, code);
}

// A client that answers wrong is paused: its next submissions, the right answer
// included, are refused unchecked and leave the code outstanding; only the first of
// the pause is written down. Pages are served meanwhile. The pause doubles with each
// wrong answer, and a right answer after it ends the series.
void TestSecurite::un_devineur_est_mis_en_pause()
{
    const int premiere = bonne_reponse();
    QVERIFY(refusee(requete(*banc, soumet(QByteArray::number(premiere + 1)))));
    QCOMPARE(banc->entrees_erreurs().size(), 1);

    const int juste = bonne_reponse();
    QVERIFY(juste > 0);
    const QString code = banc->s.acces.code_emis;
    for (int essai = 0; essai < 30; ++essai)
        QVERIFY(refusee(requete(*banc, soumet(QByteArray::number(essai == 0 ? juste : essai)))));
    QCOMPARE(banc->s.acces.code_emis, code);
    QStringList entrees = banc->entrees_erreurs();
    QCOMPARE(entrees.size(), 2);
    QVERIFY2(entrees[1].startsWith("soumission en pause : 127.0.0.1 pour 1000 ms POST /domotique.htm"),
             qPrintable(entrees[1]));
    QVERIFY(entrees[1].endsWith("\r\nmarque.bat  " + QString::number(juste) + "   " + code + "   00"));
    QCOMPARE(banc->lit(journal_txt), ligne_journal("     NOK_erreur code", "marque.bat").repeated(2));
    QCOMPARE(lignes(journal_htm), 2);

    // The pause runs out: the right answer to the code still outstanding is accepted.
    banc->instant += 999ms;
    QVERIFY(refusee(requete(*banc, soumet(QByteArray::number(juste)))));
    banc->instant += 1ms;
    QVERIFY(acceptee(requete(*banc, soumet(QByteArray::number(juste)))));
    QVERIFY(banc->attends([&] { return banc->lit("actions/marque.txt") == "lance\n"; }));

    // The series begins again at 1 s, then doubles. The formula's values are few: a code
    // whose answer, or the wrong one sent before it, is the form accepted above would be
    // that form sent again (answered as before, nothing written), so such codes are
    // passed over.
    const auto pause_apres_mauvaise_reponse = [&] {
        int r = bonne_reponse();
        for (int page = 0; page < 100 && (r == juste || r + 1 == juste); ++page)
            r = bonne_reponse();
        requete(*banc, soumet(QByteArray::number(r + 1)));
        requete(*banc, soumet(QByteArray::number(r)));
        return banc->entrees_erreurs().last();
    };
    QVERIFY(pause_apres_mauvaise_reponse().startsWith("soumission en pause : 127.0.0.1 pour 1000 ms "));
    banc->instant += 1000ms;
    QVERIFY(pause_apres_mauvaise_reponse().startsWith("soumission en pause : 127.0.0.1 pour 2000 ms "));
    banc->instant += 2000ms;
    QVERIFY(pause_apres_mauvaise_reponse().startsWith("soumission en pause : 127.0.0.1 pour 4000 ms "));
    QCOMPARE(banc->entrees_erreurs().size(), 2 + 6);
    QCOMPARE(int(sans_fins(banc->lit(journal_txt)).count("\r\n")), 2 + 1 + 6);
}

// Pauses are kept per peer address; with the table full, the addresses whose pause
// has run out are forgotten first.
void TestSecurite::pauses_par_adresse_table_bornee()
{
    banc->s.pauses.taille_max = 2;
    for (const char *source : {"127.0.0.2", "127.0.0.3"})
        QVERIFY(refusee(requete(*banc, soumet("0"), 5000, source)));  // no code outstanding
    banc->instant += 1s;  // their pauses have run out
    banc->s.pauses.entrees.front().fin = banc->instant + 1h;  // 127.0.0.2's is made to last
    QVERIFY(refusee(requete(*banc, soumet("0"), 5000, "127.0.0.4")));
    QVERIFY(banc->s.pauses.index.contains("127.0.0.2"));
    QVERIFY(!banc->s.pauses.index.contains("127.0.0.3"));
    banc->s.pauses.entrees.front().fin = banc->instant;
    // The code is the one of the address that asked for the page.
    const int juste = bonne_reponse("127.0.0.2");
    QVERIFY(refusee(requete(*banc, soumet(QByteArray::number(juste)), 5000, "127.0.0.4")));
    QVERIFY(acceptee(requete(*banc, soumet(QByteArray::number(juste)), 5000, "127.0.0.2")));
    QCOMPARE(banc->s.pauses.entrees.size(), size_t(1));
    // Another address was never paused by them.
    const int suivante = bonne_reponse("127.0.0.1");
    QVERIFY(acceptee(requete(*banc, soumet(QByteArray::number(suivante)))));
}

// A device that had a submission accepted keeps its place in the tables: strangers
// that fill the pauses with running pauses, or the codes with their pages, never push
// it out. A stranger is refused unchecked meanwhile, the known device answers as usual,
// and its own wrong answer pauses it still.
void TestSecurite::appareil_connu_garde_sa_place()
{
    banc->s.pauses.taille_max = 8;
    banc->s.acces.codes_max = 8;
    const char *maison = "127.0.0.2";
    QVERIFY(acceptee(requete(*banc, soumet(QByteArray::number(bonne_reponse(maison))), 5000, maison)));
    QVERIFY(banc->lit("appareils_connus.txt").startsWith("127.0.0.2\t"));
    // Rounds of strangers: each round fills the table with running pauses again.
    for (int tour = 0; tour < 3; ++tour) {
        for (int i = 0; i < 8; ++i) {
            const QByteArray source = "127.0.1." + QByteArray::number(10 + tour * 8 + i);
            requete(*banc, soumet("0"), 5000, source.constData());
        }
        const int juste = bonne_reponse(maison);
        QVERIFY2(acceptee(requete(*banc, soumet(QByteArray::number(juste)), 5000, maison)), qPrintable(QString::number(tour)));
        const QByteArray inconnu = "127.0.2." + QByteArray::number(tour + 1);
        const int sienne = bonne_reponse(inconnu.constData());
        QVERIFY(refusee(requete(*banc, soumet(QByteArray::number(sienne)), 5000, inconnu.constData())));
        banc->instant += 500ms;
    }
    // Strangers' pages fill the code table: the known device's code still answers.
    const int juste = bonne_reponse(maison);
    for (int i = 0; i < 20; ++i)
        requete(*banc, "GET /domotique.htm HTTP/1.1\r\n\r\n", 5000, ("127.0.3." + QByteArray::number(i + 1)).constData());
    banc->instant += 1h;  // past the strangers' pauses
    QVERIFY(acceptee(requete(*banc, soumet(QByteArray::number(juste)), 5000, maison)));
    // Its own wrong answer still pauses it.
    requete(*banc, soumet(QByteArray::number(bonne_reponse(maison) + 1)), 5000, maison);
    QVERIFY(refusee(requete(*banc, soumet(QByteArray::number(bonne_reponse(maison))), 5000, maison)));
    QVERIFY(banc->entrees_erreurs().last().startsWith("soumission en pause : 127.0.0.2 pour 1000 ms"));
}

// The known devices are kept in a file beside the journals, never served: a new start
// knows them, for 30 days after their last accepted submission.
void TestSecurite::appareil_connu_se_souvient_apres_redemarrage()
{
    QVERIFY(acceptee(requete(*banc, soumet(QByteArray::number(bonne_reponse("127.0.0.2"))), 5000, "127.0.0.2")));
    const QByteArray fichier = banc->lit("appareils_connus.txt");
    for (const char *nom : {"appareils_connus.txt", "APPAREILS_CONNUS.TXT", "appareils_connus.txt.nouveau"})
        QVERIFY2(refusee(requete(*banc, QByteArray("GET /") + nom + " HTTP/1.1\r\n\r\n")), nom);
    Banc autre;
    autre.ecrit("appareils_connus.txt", fichier);
    autre.maintenant = banc->maintenant;
    QVERIFY(autre.demarre());
    QVERIFY(appareil_connu(autre.s, "127.0.0.2"));
    QVERIFY(!appareil_connu(autre.s, "127.0.0.3"));
    autre.maintenant = autre.maintenant.addDays(30);
    QVERIFY(appareil_connu(autre.s, "127.0.0.2"));
    autre.maintenant = autre.maintenant.addSecs(1);
    QVERIFY(!appareil_connu(autre.s, "127.0.0.2"));
}

// With the table full of addresses still paused, an address it does not hold is
// refused as paused, unchecked: cycling through addresses gains no checked try. One
// entry says so, then none until the table has room again.
void TestSecurite::table_des_pauses_pleine()
{
    banc->s.pauses.taille_max = 3;
    for (const char *source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
        QVERIFY(refusee(requete(*banc, soumet("0"), 5000, source)));
    const int avant = int(banc->entrees_erreurs().size());
    for (const char *source : {"127.0.0.5", "127.0.0.6"}) {
        const int juste = bonne_reponse(source);
        QVERIFY(refusee(requete(*banc, soumet(QByteArray::number(juste)), 5000, source)));
        QVERIFY(!banc->s.acces.code_emis.isEmpty());  // unchecked: the code is still outstanding
    }
    QVERIFY(!QFile::exists(banc->chemin("actions/marque.txt")));
    const QStringList entrees = banc->entrees_erreurs();
    QCOMPARE(int(entrees.size()), avant + 1);
    QVERIFY2(entrees.last().startsWith("soumission en pause : 127.0.0.5 (toutes les adresses de la table des pauses "
                                       "sont en pause) POST"),
             qPrintable(entrees.last()));
    // Once the pauses run out, the table has room and the right answer goes through.
    banc->instant += 1s;
    QVERIFY(acceptee(requete(*banc, soumet(QByteArray::number(bonne_reponse("127.0.0.6"))), 5000, "127.0.0.6")));
}

// IPv6 peers are paused by their /64: every address of a home's network shares it.
void TestSecurite::cle_des_pauses_data()
{
    QTest::addColumn<QString>("adresse");
    QTest::addColumn<QString>("cle");
    QTest::newRow("IPv4") << "192.168.1.20" << "192.168.1.20";
    QTest::newRow("IPv6") << "2001:db8:1:2:a:b:c:d" << "2001:db8:1:2::/64";
    QTest::newRow("IPv6, same /64") << "2001:db8:1:2::99" << "2001:db8:1:2::/64";
    QTest::newRow("link-local") << "fe80::1234:5678" << "fe80::/64";
    QTest::newRow("not an address") << "xyz" << "xyz";
}

void TestSecurite::cle_des_pauses()
{
    QFETCH(QString, adresse);
    QFETCH(QString, cle);
    QCOMPARE(cle_pause(adresse), cle);
}

void TestSecurite::duree_des_pauses_data()
{
    QTest::addColumn<int>("echecs");
    QTest::addColumn<qint64>("ms");
    QTest::newRow("premiere") << 1 << qint64(1000);
    QTest::newRow("deuxieme") << 2 << qint64(2000);
    QTest::newRow("douzieme") << 12 << qint64(2048000);
    QTest::newRow("plafond") << 13 << qint64(3600000);
    QTest::newRow("bien au-dela") << 100000 << qint64(3600000);
}

void TestSecurite::duree_des_pauses()
{
    QFETCH(int, echecs);
    QFETCH(qint64, ms);
    QCOMPARE(qint64(duree_pause(banc->s, echecs).count()), ms);
}

// Once accepted, an answer appears nowhere: not in the later refusal entries (a HEAD
// logs the last Device value with an empty Code), not when its journal write fails,
// not on standard error when the error log cannot be written either.
void TestSecurite::reponse_acceptee_ecrite_nulle_part()
{
    SortieErreurs sortie;
    QList<QByteArray> reponses;
    const auto accepte = [&] {
        reponses << QByteArray::number(bonne_reponse());
        return acceptee(requete(*banc, soumet(reponses.last())));
    };
    QVERIFY(accepte());
    requete(*banc, "HEAD / HTTP/1.1\r\n\r\n");
    QVERIFY(banc->entrees_erreurs().last().endsWith("\r\nmarque.bat        00"));
    // A wrong submission afterwards shows its own value only.
    QVERIFY(refusee(requete(*banc, soumet("1"))));
    QVERIFY(banc->entrees_erreurs().last().endsWith("\r\nmarque.bat  1      1"));
    banc->instant += 1h;

    // The text journal cannot be written: the accepted request is logged, its Code masked.
    QFile::remove(banc->chemin(journal_txt));
    QDir(banc->dossier.path()).mkdir(journal_txt);
    QVERIFY(accepte());
    QVERIFY(banc->attends([&] { return banc->journal_erreurs().contains("Code=***"); }));
    // Nor the error log: the entry goes to standard error, masked too.
    QByteArray tout = banc->journal_erreurs();
    QFile::remove(banc->chemin(journal_erreurs));
    QDir(banc->dossier.path()).mkdir(journal_erreurs);
    QVERIFY(accepte());
    QVERIFY(banc->attends([&] { return sortie.texte().contains("Code=***"); }));
    QVERIFY(sortie.texte().contains("erreur dans le traitement POST /domotique.htm"));

    tout += banc->lit(journal_htm) + sortie.texte().toUtf8();
    for (const QByteArray &r : reponses)
        QVERIFY2(!tout.contains("Code=" + r) && !tout.contains("  " + r + "   "), r.constData());
}

void TestSecurite::journal_erreurs_jamais_servi_data()
{
    QTest::addColumn<QByteArray>("nom");
    QTest::newRow("ce mois") << QByteArray("2024-03_erreur.txt");
    QTest::newRow("majuscules") << QByteArray("2024-03_ERREUR.TXT");
    QTest::newRow("melange") << QByteArray("2024-03_Erreur.tXt");
    QTest::newRow("autre mois") << QByteArray("2023-12_erreur.txt");
}

// The error logs are refused by name, in any letter case, like the settings file.
void TestSecurite::journal_erreurs_jamais_servi()
{
    QFETCH(QByteArray, nom);
    banc->ecrit("2023-12_erreur.txt", "ancienne entree\r\n");
    requete(*banc, "HEAD / HTTP/1.1\r\n\r\n");
    const QByteArray reponse = requete(*banc, "GET /" + nom + " HTTP/1.1\r\n\r\n");
    QVERIFY(refusee(reponse));
    QVERIFY(!reponse.contains("entree") && !reponse.contains("Ni GET"));
    QVERIFY(banc->entrees_erreurs().last().startsWith("fichier non attendu 2   "));
}

void TestSecurite::secrets_jamais_servis_data()
{
    QTest::addColumn<QByteArray>("nom");      // the file's name in the program's folder
    QTest::addColumn<QByteArray>("contenu");
    QTest::addColumn<bool>("refuse");
    const QByteArray cle = "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg\n-----END PRIVATE KEY-----\n";
    const QByteArray reglages = "[WEB]\r\nsource=ICI\r\nport_ecoute=8015\r\nformule secrete=1*2*3+4\r\n";
    QTest::newRow("a copy of the key") << QByteArray("maison-cle.pem") << cle << true;
    QTest::newRow("a backup of the key") << QByteArray("sauvegarde.key") << cle << true;
    QTest::newRow("RSA, CR LF") << QByteArray("ancienne.txt")
                                << QByteArray("-----BEGIN RSA PRIVATE KEY-----\r\nMIIEow\r\n-----END RSA PRIVATE KEY-----\r\n")
                                << true;
    QTest::newRow("EC, inside a bigger file")
        << QByteArray("notes.htm") << "<p>mes notes</p>\n" + QByteArray(5000, 'x') + "\n  -----BEGIN EC PRIVATE KEY-----\nMHc\n"
        << true;
    QTest::newRow("encrypted") << QByteArray("cle.bak")
                               << QByteArray("-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIF\n") << true;
    QTest::newRow("a copy of the settings") << QByteArray("torvane.ini.bak") << reglages << true;
    QTest::newRow("an old one") << QByteArray("torvane.old") << reglages << true;
    QTest::newRow("settings, other case, LF") << QByteArray("copie.txt")
                                              << QByteArray("[web]\nFormule Secrete = 2*5\n") << true;
    // What only quotes them, or looks like them in part, is served.
    QTest::newRow("a certificate") << QByteArray("public.pem")
                                   << QByteArray("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n") << false;
    QTest::newRow("a key quoted in a line") << QByteArray("aide.txt")
                                            << QByteArray("la ligne -----BEGIN PRIVATE KEY----- ouvre une cle\n") << false;
    QTest::newRow("a section without the formula") << QByteArray("autre.ini") << QByteArray("[WEB]\nsource=ICI\n")
                                                   << false;
    QTest::newRow("the formula without the section") << QByteArray("aide2.txt")
                                                     << QByteArray("formule secrete=se change dans la fenetre\n") << false;
    QTest::newRow("an ordinary page") << QByteArray("page.htm") << QByteArray("<html><body>bonjour</body></html>") << false;
}

// A private key or the settings are never served, whatever the name of the copy; the
// refusal is the error page and the entry of a file that is not there.
void TestSecurite::secrets_jamais_servis()
{
    QFETCH(QByteArray, nom);
    QFETCH(QByteArray, contenu);
    QFETCH(bool, refuse);
    banc->ecrit(QString::fromLatin1(nom), contenu);
    for (int fois = 0; fois < 2; ++fois) {  // the second from the kept copy, when it was kept
        const QByteArray reponse = requete(*banc, "GET /" + nom + " HTTP/1.1\r\n\r\n");
        QCOMPARE(refusee(reponse), refuse);
        if (refuse)
            QVERIFY(!reponse.contains("PRIVATE KEY") && !reponse.contains("1*2*3+4") && !reponse.contains("2*5"));
    }
    QCOMPARE(banc->entrees_erreurs().size(), refuse ? 2 : 0);
    if (refuse)
        QVERIFY(banc->entrees_erreurs().last().startsWith("fichier non attendu 2   " + banc->s.chemins.rep_appli + nom));
}

// Nor under another name: a symbolic link to this month's or an older log, a hard
// link to the current one. The log is readable by its owner only.
void TestSecurite::journal_erreurs_ni_par_lien_ni_lisible()
{
    requete(*banc, "HEAD / HTTP/1.1\r\n\r\n");
    banc->ecrit("2023-12_erreur.txt", "ancienne entree\r\n");
    QVERIFY(QFile::link(banc->chemin(journal_erreurs), banc->chemin("lien.txt")));
    QVERIFY(QFile::link(banc->chemin("2023-12_erreur.txt"), banc->chemin("ancien.txt")));
    QVERIFY(QFile::link("./" + journal_erreurs, banc->chemin("relatif.txt")));
    QVERIFY(lien_dur(*banc, journal_erreurs, "dur.txt"));
    for (const char *nom : {"lien.txt", "ancien.txt", "relatif.txt", "dur.txt"}) {
        const QByteArray reponse = requete(*banc, QByteArray("GET /") + nom + " HTTP/1.1\r\n\r\n");
        QVERIFY2(refusee(reponse) && !reponse.contains("Ni GET") && !reponse.contains("entree"), nom);
    }
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(banc->chemin(journal_erreurs)).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
}

// CR, LF and the other control characters of a Device value cannot add a line to a
// journal: they are written as "?" (a tab stays).
void TestSecurite::une_entree_une_ligne()
{
    const QByteArray faux = "x\r\n" + date_heure + "  :   ***                   OK  pour  commande : volet.bat\r\n"
                            + date_heure + "*****: faux\n\x01\tfin";
    QByteArray attendu = faux;
    for (char &c : attendu)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
            c = '?';
    QVERIFY(refusee(requete(*banc, soumet("1", faux))));
    QCOMPARE(banc->lit(journal_txt), ligne_journal("     NOK_erreur code", attendu));
    QCOMPARE(lignes(journal_htm), 1);
    QVERIFY(banc->lit(journal_htm).startsWith("<br>"));
    // In the error log the value stays on the entry's line of values.
    QVERIFY(banc->journal_erreurs().contains("\r\n" + attendu + "  1      1\r\n"));
}

// One request writes a bounded amount: a journal entry keeps the first 255 characters
// of a Device value, an entry of the error log the first 4,096 of a request.
void TestSecurite::ecritures_bornees_par_requete()
{
    // Over the splitter's limit (32 KB of quotes): the error path logs the request, cut.
    const QByteArray trop_longue = soumet("1", QByteArray(32 * 1024, '"'));
    QCOMPARE(requete(*banc, trop_longue), QByteArray());
    // Out of the 16-bit range: the same path.
    const QByteArray hors_plage = soumet("40000", QByteArray(5000, 'a'));
    QCOMPARE(requete(*banc, hors_plage), QByteArray());
    QStringList attendues;
    for (const QByteArray &r : {trop_longue, hors_plage})
        attendues << "erreur dans le traitement " + QString::fromLatin1(r.left(4096)) + " ... " + QString::number(r.size());
    QCOMPARE(banc->entrees_erreurs(), attendues);
    banc->instant += 1h;

    const QByteArray appareil(30000, '"');
    const QByteArray coupe = QByteArray(255, '"') + "...";
    QVERIFY(refusee(requete(*banc, soumet("1", appareil))));
    QCOMPARE(banc->lit(journal_txt), ligne_journal("     NOK_erreur code", coupe));
    QCOMPARE(banc->lit(journal_htm), "<br>" + ligne_journal("     NOK_erreur code", QByteArray("&quot;").repeated(255) + "..."));
    QVERIFY(banc->entrees_erreurs().last().contains("\r\n" + coupe + "  1      1"));

    // The refusals of the pause that follows add one entry and one line per journal.
    const auto tailles = [&] { return banc->journal_erreurs().size() + banc->lit(journal_txt).size() + banc->lit(journal_htm).size(); };
    const qsizetype avant = tailles();
    for (int essai = 0; essai < 20; ++essai)
        QVERIFY(refusee(requete(*banc, soumet("1", appareil))));
    QVERIFY2(tailles() - avant < 3000, qPrintable(QString::number(tailles() - avant)));
    QCOMPARE(lignes(journal_txt), 2);
}

// A hard link made to the settings file before a save is still the settings file
// after it, and is never served.
void TestSecurite::lien_dur_avant_un_enregistrement()
{
    QVERIFY(lien_dur(*banc, "torvane.ini", "copie.txt"));
    banc->s.fenetre.site = "Ailleurs";
    enregistre_reglages(banc->s);
    QVERIFY(banc->lit("torvane.ini").contains("source=Ailleurs"));
    QCOMPARE(banc->lit("copie.txt"), banc->lit("torvane.ini"));
    const QByteArray reponse = requete(*banc, "GET /copie.txt HTTP/1.1\r\n\r\n");
    QVERIFY(refusee(reponse));
    QVERIFY(!reponse.contains("formule"));
}

void TestSecurite::formule_par_defaut_annoncee_data()
{
    QTest::addColumn<QByteArray>("reglages");
    QTest::addColumn<int>("lignes");
    QTest::newRow("par defaut") << QByteArray() << 1;
    QTest::newRow("choisie") << QByteArray("formule secrete=2*5+1*6*3\r\n") << 0;
}

// The real program, windowless: one line on standard error when the formula in effect
// is the built-in default, none otherwise.
void TestSecurite::formule_par_defaut_annoncee()
{
    QFETCH(QByteArray, reglages);
    QFETCH(int, lignes);
    QTemporaryDir dossier;
    QProcess serveur;
    // (The message of a QVERIFY2 is read even when it passes: it would take the output.)
    QVERIFY(lance_programme(serveur, dossier, 256, reglages) > 0);
    ::kill(static_cast<pid_t>(serveur.processId()), SIGTERM);
    QVERIFY(serveur.waitForFinished(10000));
    QCOMPARE(serveur.exitCode(), 0);
    const QString erreurs = QString::fromUtf8(serveur.readAllStandardError());
    QCOMPARE(int(erreurs.count(QStringLiteral("formule par défaut"))), lignes);
}

TORVANE_TEST_MAIN(TestSecurite)
#include "tst_securite.moc"
