// The road of one command: page, submission, confirmation, real launch, journals and
// the journal page.
#include "support/principal.h"
#include "access/code_acces.h"
#include "commands/soumission.h"
#include "core/connexions.h"
#include "core/serveur.h"
#include "journal/journaux.h"
#include "platform/lancement.h"
#include "support/attendus.h"
#include "support/banc.h"

#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

// Processes that are this process's zombies.
int zombies()
{
    int n = 0;
    const QString moi = QString::number(::getpid());
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile f("/proc/" + pid + "/stat");
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> champs = f.readAll().split(')').value(1).trimmed().split(' ');
        if (champs.size() > 1 && champs[0] == "Z" && champs[1] == moi.toLatin1())
            ++n;
    }
    return n;
}

} // namespace

class TestSoumission : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void bonne_reponse_lance_et_journalise();
    void mauvaise_reponse_refusee();
    void code_deja_utilise();
    void lecture_du_code_data();
    void lecture_du_code();
    void appareil_hors_catalogue_data();
    void appareil_hors_catalogue();
    void commande_disparue();
    void aucun_descripteur_herite_ni_zombie();
    void soumission_imbriquee_garde_son_appareil();
    void page_journal();
    void journal_sans_entree_data();
    void journal_sans_entree();
    void formats_du_journal();

private:
    std::unique_ptr<Banc> banc;
    // Asks for the command page and returns the right answer to its code.
    int bonne_reponse();
    void commande(const QString &nom, const QByteArray &script);
};

void TestSoumission::init()
{
    banc = std::make_unique<Banc>();
    commande("marque.bat", "#!/bin/sh\necho lance > marque.txt\n");
    QVERIFY(banc->demarre("formule secrete=1+2*3\r\n"));
}

void TestSoumission::cleanup()
{
    banc.reset();
}

void TestSoumission::commande(const QString &nom, const QByteArray &script)
{
    banc->ecrit("actions/" + nom, script);
    QFile::setPermissions(banc->chemin("actions/" + nom), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

int TestSoumission::bonne_reponse()
{
    const QByteArray page = requete(*banc, "GET /domotique.htm HTTP/1.1\r\n\r\n");
    const QString code = banc->s.acces.code_emis;
    if (!page.contains(code.toLatin1()))
        return -1;
    return evalue_formule(banc->s.reglages.formule, code);
}

void TestSoumission::bonne_reponse_lance_et_journalise()
{
    const int reponse = bonne_reponse();
    const QByteArray confirmation = requete(*banc, soumission_http("Device=marque.bat&Code=" + QByteArray::number(reponse)));
    QCOMPARE(confirmation,
             entete + "<html><meta name=\"viewport\" content=\"width=device-width\"><head><title>commande effectu\xe9</title>"
                      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\"><body bgcolor=\"#00FF00\"></head><body>"
                      "<hr color=\"#008080\" width=\"400\" size=\"4\" align=\"left\"><p><b>Votre commande : </b>  commande: marque.bat"
                      "<b>&nbsp;&nbsp;&nbsp;&nbsp;a \xe9t\xe9 prise en compte</b> <p><a href=\"domotique.htm\">nouvelle commande </a>"
                      "<br><a href=\"journal.htm\">journal </a></p><p>&nbsp;</p>"
                      "<hr color=\"#008080\" width=\"400\" size=\"4\" align=\"left\"></body></html>");
    // The command runs on its own: its file may exist before its line is in it.
    QVERIFY(banc->attends([&] { return banc->lit("actions/marque.txt") == "lance\n"; }));
    QCOMPARE(banc->lit("journal_2024-03.txt"), ligne_journal("                  OK", "marque.bat"));
    QCOMPARE(banc->lit("journal_2024-03.htm"), "<br>" + ligne_journal("                  OK", "marque.bat"));
    QCOMPARE(banc->s.fenetre.Label4, QStringLiteral("marque.bat"));
    QVERIFY(banc->entrees_erreurs().isEmpty());
    QVERIFY(banc->s.acces.code_emis.isEmpty());
}

void TestSoumission::mauvaise_reponse_refusee()
{
    const int reponse = bonne_reponse();
    const QByteArray demande = soumission_http("Device=marque.bat&Code=" + QByteArray::number(reponse + 1));
    const QByteArray page = requete(*banc, demande);
    QVERIFY(page.startsWith(entete + "<html>"));
    QVERIFY(page.contains("Demande refus"));
    const QStringList entrees = banc->entrees_erreurs();
    QCOMPARE(entrees.size(), 1);
    const QString requete_texte = QString::fromLatin1(demande);
    QCOMPARE(entrees[0], "code non accepté " + requete_texte.left(20) + " ......\r\n" + requete_texte.right(50)
                             + "\r\nmarque.bat  " + QString::number(reponse + 1) + "      " + QString::number(reponse + 1));
    QCOMPARE(banc->lit("journal_2024-03.txt"), ligne_journal("     NOK_erreur code", "marque.bat"));
    QVERIFY(!QFile::exists(banc->chemin("actions/marque.txt")));
}

void TestSoumission::code_deja_utilise()
{
    const int reponse = bonne_reponse();
    const QByteArray demande = soumission_http("Device=marque.bat&Code=" + QByteArray::number(reponse));
    QVERIFY(requete(*banc, demande).contains("prise en compte"));
    QVERIFY(requete(*banc, demande).contains("Demande refus"));
    // No page asked: a response of 0 is refused too.
    QVERIFY(requete(*banc, soumission_http("Device=marque.bat&Code=0")).contains("Demande refus"));
    QCOMPARE(banc->entrees_erreurs().size(), 2);
}

void TestSoumission::lecture_du_code_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<int>("decalage");   // added to the right answer; -1000: refused outright
    QTest::addColumn<bool>("accepte");
    QTest::newRow("suivi d'un champ") << QByteArray("%1&x=1") << 0 << true;
    QTest::newRow("entre espaces") << QByteArray("  %1  ") << 0 << true;
    QTest::newRow("moitie vers le pair") << QByteArray("%1.5") << 0 << true; // accepted when the answer is even
    QTest::newRow("lettres") << QByteArray("abc") << -1000 << false;
    QTest::newRow("vide") << QByteArray("") << -1000 << false;
}

void TestSoumission::lecture_du_code()
{
    QFETCH(QByteArray, code);
    QFETCH(int, decalage);
    QFETCH(bool, accepte);
    const int reponse = bonne_reponse() + (decalage == -1000 ? 0 : decalage);
    const QByteArray texte = code.replace("%1", QByteArray::number(reponse));
    if (texte.endsWith(".5")) // x.5 reads as x only for an even x, as x + 1 otherwise
        accepte = reponse % 2 == 0;
    const QByteArray page = requete(*banc, soumission_http("Device=marque.bat&Code=" + texte));
    QCOMPARE(page.contains("prise en compte"), accepte);
}

void TestSoumission::appareil_hors_catalogue_data()
{
    QTest::addColumn<QByteArray>("appareil");
    QTest::newRow("inconnu") << QByteArray("autre.bat");
    QTest::newRow("chemin") << QByteArray("../torvane.ini");
    QTest::newRow("absolu") << QByteArray("/bin/sh");
    QTest::newRow("metacaracteres") << QByteArray("marque.bat;touch${IFS}pwned");
    QTest::newRow("balise") << QByteArray("<b>\"x\">y");
    QTest::newRow("vide") << QByteArray("");
}

// The right answer with a Device value outside the catalogue is refused; the text
// journal keeps the value as it came, the HTML journal escapes it.
void TestSoumission::appareil_hors_catalogue()
{
    QFETCH(QByteArray, appareil);
    const int reponse = bonne_reponse();
    const QByteArray page = requete(*banc, soumission_http("Device=" + appareil + "&Code=" + QByteArray::number(reponse)));
    QVERIFY(page.contains("Demande refus"));
    QCOMPARE(banc->lit("journal_2024-03.txt"), ligne_journal("     NOK_erreur code", appareil));
    QCOMPARE(banc->lit("journal_2024-03.htm"),
             "<br>" + ligne_journal("     NOK_erreur code", echappe_html(QString::fromLatin1(appareil)).toLatin1()));
    QVERIFY(!QFile::exists(banc->chemin("actions/pwned")));
    QVERIFY(!QFile::exists(banc->chemin("actions/marque.txt")));
}

void TestSoumission::commande_disparue()
{
    QFile::remove(banc->chemin("actions/marque.bat"));
    const int reponse = bonne_reponse();
    QVERIFY(requete(*banc, soumission_http("Device=marque.bat&Code=" + QByteArray::number(reponse))).contains("prise en compte"));
    QCOMPARE(banc->lit("journal_2024-03.txt"), ligne_journal("             Erreur2", "marque.bat"));
    // A folder that has gone gives 3; a launch into it never blocks the server.
    banc->s.reglages.rep_commandes = banc->chemin("parti/");
    QCOMPARE(lance_fichier(banc->s.reglages.rep_commandes, "marque.bat"), 3);
}

void TestSoumission::aucun_descripteur_herite_ni_zombie()
{
    commande("fds.bat", "#!/bin/sh\nexec ls /proc/self/fd > fds.txt\n");
    banc->s.catalogue.liste_commandes[0] = "fds.bat";
    banc->s.catalogue.nb_commandes = 1;
    Client tenu(*banc, banc->port()); // a client connection held open meanwhile
    const int reponse = bonne_reponse();
    QVERIFY(requete(*banc, soumission_http("Device=fds.bat&Code=" + QByteArray::number(reponse))).contains("prise en compte"));
    QVERIFY(banc->attends([&] { return banc->lit("actions/fds.txt").endsWith("\n"); }));
    QVERIFY(banc->attends([&] { return enfants_en_cours() == 0 && zombies() == 0; }));
    // Only the standard descriptors (and the one ls opens to list them).
    const QList<QByteArray> fds = banc->lit("actions/fds.txt").trimmed().split('\n');
    QVERIFY2(fds.size() <= 4, banc->lit("actions/fds.txt").constData());
}

// A second submission handled while the first one yields finds the code consumed and
// journals its own Device value; the first still launches its own.
void TestSoumission::soumission_imbriquee_garde_son_appareil()
{
    const int reponse = bonne_reponse();
    Client premier(*banc, banc->port());
    Client second(*banc, banc->port());
    premier.envoie(soumission_http("Device=marque.bat&Code=" + QByteArray::number(reponse)));
    second.envoie(soumission_http("Device=autre.bat&Code=" + QByteArray::number(reponse)));
    QVERIFY(premier.lit_jusqu_a_fermeture().contains("prise en compte"));
    QVERIFY(second.lit_au_moins(200).contains("Demande refus"));
    const QByteArray journal = banc->lit("journal_2024-03.txt");
    QVERIFY(journal.contains(ligne_journal("     NOK_erreur code", "autre.bat")));
    QVERIFY(journal.contains(ligne_journal("                  OK", "marque.bat")));
}

void TestSoumission::page_journal()
{
    banc->s.reglages.nom_site = "Chez <moi> & co";
    QVERIFY(journal_texte(banc->s, "OK", "a.bat"));
    QVERIFY(journal_html(banc->s, "OK", "a.bat"));
    QVERIFY(journal_html(banc->s, "Erreur2", "b, c.bat"));
    const QByteArray page = requete(*banc, "GET /journal.htm HTTP/1.1\r\n\r\n");
    QCOMPARE(page, entete + "<html><meta name=\"viewport\" content=\"width=device-width\"><head><title>journal 2024-03  </title>"
                            "<body bgcolor=\"#00FFFF\"></head><body><p><hr color=\"#0000FF\" width=\"400\" size=\"4\" align=\"left\">"
                            "   <p align=\"left\"><b><font size=\"4\">Journal Chez <moi> & co  </font></b><br>"
                            "<br>" + ligne_journal("                  OK", "a.bat").chopped(2)
                            + "<br>" + ligne_journal("             Erreur2", "bc.bat").chopped(2)
                            + "<hr color=\"#0000FF\" width=\"400\" size=\"4\" align=\"left\"><p>&nbsp;</p></body></html>");
    // The connection closes at once, not after the delayed close.
    QVERIFY(fermetures_armees(banc->s) == 0);
}

void TestSoumission::journal_sans_entree_data()
{
    QTest::addColumn<QString>("etat");  // what stands under this month's journal name
    QTest::addColumn<bool>("page");     // answered with the page with no entries
    QTest::newRow("no journal yet this month") << "absent" << true;
    QTest::newRow("empty journal") << "vide" << true;
    QTest::newRow("a folder") << "dossier" << false;
    QTest::newRow("a link that leads nowhere") << "lien" << false;
}

// A month with no journal yet shows the page with no entries, like an empty journal,
// never the previous month's journal; a name that stands for something unreadable is
// a fault and ends on the processing-error path.
void TestSoumission::journal_sans_entree()
{
    QFETCH(QString, etat);
    QFETCH(bool, page);
    banc->ecrit("journal_2024-02.htm", "<br>le mois dernier\r\n");
    const QString journal = banc->chemin("journal_2024-03.htm");
    if (etat == QLatin1String("vide"))
        banc->ecrit("journal_2024-03.htm", "");
    else if (etat == QLatin1String("dossier"))
        QVERIFY(QDir().mkdir(journal));
    else if (etat == QLatin1String("lien"))
        QVERIFY(QFile::link(banc->chemin("parti.htm"), journal));
    const QByteArray demande = "GET /journal.htm HTTP/1.1\r\n\r\n";
    const QByteArray reponse = requete(*banc, demande);
    if (page) {
        QCOMPARE(reponse, entete + "<html><meta name=\"viewport\" content=\"width=device-width\"><head><title>journal 2024-03  </title>"
                                   "<body bgcolor=\"#00FFFF\"></head><body><p><hr color=\"#0000FF\" width=\"400\" size=\"4\" align=\"left\">"
                                   "   <p align=\"left\"><b><font size=\"4\">Journal ICI  </font></b><br>"
                                   "<hr color=\"#0000FF\" width=\"400\" size=\"4\" align=\"left\"><p>&nbsp;</p></body></html>");
        QVERIFY(banc->entrees_erreurs().isEmpty());
        // Showing the page creates no journal.
        QCOMPARE(QFileInfo::exists(journal), etat == QLatin1String("vide"));
    } else {
        QCOMPARE(reponse, QByteArray());
        QCOMPARE(banc->entrees_erreurs(), QStringList{"erreur dans le traitement " + QString::fromLatin1(demande)});
    }
}

void TestSoumission::formats_du_journal()
{
    QCOMPARE(statut_formate(""), QString(22, u' '));
    QCOMPARE(statut_formate("OK"), " " + QString(18, u' ') + "OK ");
    QCOMPARE(statut_formate(QString(20, u'x')), " " + QString(20, u'x') + " ");
    QCOMPARE(statut_formate(QString(25, u'x')), " " + QString(25, u'x') + " ");
    QCOMPARE(echappe_html("&lt;\"<>"), QStringLiteral("&amp;lt;&quot;&lt;&gt;"));
    // A journal that cannot be written fails, and the submission ends on the error path.
    QDir(banc->dossier.path()).mkdir("journal_2024-03.txt");
    QVERIFY(!journal_texte(banc->s, "OK", "x"));
    QVERIFY(journal_html(banc->s, "OK", "x"));
}

TORVANE_TEST_MAIN(TestSoumission)
#include "tst_soumission.moc"
