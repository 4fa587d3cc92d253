// The command catalogue read from a real folder.
#include "support/principal.h"
#include "commands/catalogue.h"
#include "core/serveur.h"
#include "platform/fichiers/liste_fichiers.h"
#include "access/code_acces.h"
#include "support/attendus.h"
#include "support/banc.h"

#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

class TestCatalogue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void liste_filtre_et_trie();
    void limite_de_cinquante_data();
    void limite_de_cinquante();
    void dossier_sans_commande_garde_le_catalogue();
    void nom_portable_data();
    void nom_portable();
    void noms_ecartes_comptes();
    void catalogue_suit_son_dossier();
    void dossier_vide_dit_quoi_faire();
    void soumission_selon_le_catalogue_du_moment();

private:
    // The file stays empty and is closed when f goes out of scope; the tests depend on its name
    // alone.
    static void touche(const QString &chemin) { QFile f(chemin); QVERIFY(f.open(QIODevice::WriteOnly)); }
};

void TestCatalogue::liste_filtre_et_trie()
{
    QTemporaryDir d;
    for (const char *nom : {"b.bat", "A.BAT", "cbat", "bat", "x.txt", ".cache.bat", "avec espace.bat", "z.Bat", "x.batch",
                            "volet salon.sh", "arrosage_\xc3\xa9t\xc3\xa9.SH", "x.shx", "sh", "xsh", ".cache.sh"})
        touche(d.filePath(QString::fromUtf8(nom)));
    QDir(d.path()).mkdir("dossier.bat");
    QDir(d.path()).mkdir("dossier.sh");
    QCOMPARE(liste_fichiers_commande(d.path()),
             (QStringList{"A.BAT", QString::fromUtf8("arrosage_\xc3\xa9t\xc3\xa9.SH"), "avec espace.bat", "b.bat", "bat",
                          "cbat", "volet salon.sh", "z.Bat"}));

    Banc banc(false);
    banc.s.reglages.rep_commandes = d.path();
    charge_commandes(banc.s);
    QCOMPARE(banc.s.catalogue.nb_commandes, int16_t(8));
    // A name with a space is offered under its own name.
    QCOMPARE(banc.s.catalogue.liste_commandes[2], QStringLiteral("avec espace.bat"));
    QCOMPARE(banc.s.catalogue.liste_commandes[3], QStringLiteral("b.bat"));
    QVERIFY(banc.messages.isEmpty());
}

void TestCatalogue::limite_de_cinquante_data()
{
    QTest::addColumn<int>("fichiers");
    QTest::newRow("1") << 1;
    // 50 and 51 sit on either side of the cut; 5000 shows that a very full folder is cut the same
    // way.
    QTest::newRow("50") << 50;
    QTest::newRow("51") << 51;
    QTest::newRow("5000") << 5000;
}

void TestCatalogue::limite_de_cinquante()
{
    QFETCH(int, fichiers);
    QTemporaryDir d;
    // Four padded digits make text order equal number order, so the expected last entry can be
    // computed: 51 files run from c0000.bat to c0050.bat, and the last one kept is c0049.bat.
    for (int i = 0; i < fichiers; ++i)
        touche(d.filePath(QStringLiteral("c%1.bat").arg(i, 4, 10, QChar(u'0'))));
    Banc banc(false);
    banc.s.reglages.rep_commandes = d.path();
    charge_commandes(banc.s);
    QCOMPARE(int(banc.s.catalogue.nb_commandes), std::min(fichiers, 50));
    QCOMPARE(banc.s.catalogue.liste_commandes[0], QStringLiteral("c0000.bat"));
    QCOMPARE(banc.s.catalogue.liste_commandes[size_t(std::min(fichiers, 50) - 1)],
             QStringLiteral("c%1.bat").arg(std::min(fichiers, 50) - 1, 4, 10, QChar(u'0')));
}

void TestCatalogue::dossier_sans_commande_garde_le_catalogue()
{
    QTemporaryDir plein, vide;
    // The catalogue must hold an entry first, otherwise keeping it could not be told from emptying
    // it.
    touche(plein.filePath("a.bat"));
    Banc banc(false);
    banc.s.reglages.rep_commandes = plein.path();
    charge_commandes(banc.s);
    QCOMPARE(banc.s.catalogue.nb_commandes, int16_t(1));
    // An empty folder, a missing one and an empty path must all behave alike.
    for (const QString &dossier : {vide.path(), vide.filePath("absent"), QString()}) {
        banc.s.reglages.rep_commandes = dossier;
        charge_commandes(banc.s);
        QCOMPARE(banc.s.catalogue.nb_commandes, int16_t(1));
        QCOMPARE(banc.s.catalogue.liste_commandes[0], QStringLiteral("a.bat"));
    }
    // One message for each of the three failed loads, and none for the first, successful one.
    QCOMPARE(banc.messages, QStringList(3, "Il n'y a aucun fichier de commande dans le répertoire choisi"));
}

void TestCatalogue::nom_portable_data()
{
    QTest::addColumn<QString>("nom");
    QTest::addColumn<bool>("portable");
    QTest::newRow("ordinaire") << "lampe.bat" << true;
    QTest::newRow("accent") << QString::fromUtf8("arrosage_été.bat") << true;
    QTest::newRow("une espace") << "avec espace.bat" << true;
    QTest::newRow("signes du formulaire") << "a+b&c%d=e\"f<g>'.bat" << true;
    // A no-break space is not counted as a space or a control character, and it exists in
    // ISO-8859-1.
    QTest::newRow("insecable") << QString::fromUtf8("a\u00a0b.bat") << true;
    QTest::newRow("deux espaces") << "a  b.bat" << false;
    QTest::newRow("espace en tete") << " a.bat" << false;
    QTest::newRow("espace en fin") << "a.bat " << false;
    QTest::newRow("tabulation") << "a\tb.bat" << false;
    QTest::newRow("saut de ligne") << "a\nb.bat" << false;
    // The literal is split because a hex escape takes every hex digit that follows, and the "b"
    // would be read as part of it.
    QTest::newRow("DEL") << "a\x7f" "b.bat" << false;
    QTest::newRow("C1") << QString::fromUtf8("a\u0085b.bat") << false;
    QTest::newRow("hors ISO-8859-1") << QString::fromUtf8("chauffage_€.bat") << false;
    // With a UTF-8 locale, the lone byte E9 decodes to the replacement character, which ISO-8859-1
    // cannot hold.
    QTest::newRow("UTF-8 invalide") << QFile::decodeName("a\xe9.bat") << false;
}

void TestCatalogue::nom_portable()
{
    QFETCH(QString, nom);
    QFETCH(bool, portable);
    // The leading :: is needed: inside the class, the bare name means this test method.
    QCOMPARE(::nom_portable(nom), portable);
}

// Names the page cannot carry are left out and counted; the 50 are taken among the
// others, and a folder of such names only is a folder without command files.
void TestCatalogue::noms_ecartes_comptes()
{
    QTemporaryDir d;
    for (const QByteArray &nom : {QByteArray("b.bat"), QByteArray("a\tb.bat"), QByteArray("\xe9t\xe9.bat"),
                                  QByteArray(" c.bat"), QByteArray("\xc3\xa9t\xc3\xa9.bat")}) {
        // The system call takes the bytes as they are, so a name that is not valid UTF-8 can be
        // created; a QString path could not carry it.
        const int fd = ::open((QFile::encodeName(d.path()) + '/' + nom).constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    Banc banc(false);
    banc.s.reglages.rep_commandes = d.path();
    charge_commandes(banc.s);
    QCOMPARE(banc.s.catalogue.nb_commandes, int16_t(2));
    QCOMPARE(banc.s.catalogue.liste_commandes[0], QStringLiteral("b.bat"));
    QCOMPARE(banc.s.catalogue.liste_commandes[1], QString::fromUtf8("été.bat"));
    // The tab, the bare E9 bytes and the leading space each cost one name: 5 files, 2 kept, 3 left
    // out.
    QCOMPARE(banc.s.catalogue.ecartes, 3);

    QTemporaryDir seulement;
    touche(seulement.filePath(" x.bat"));
    banc.s.reglages.rep_commandes = seulement.path();
    charge_commandes(banc.s);
    QCOMPARE(banc.s.catalogue.nb_commandes, int16_t(2));
    // The count is that of the latest load, not a running total (3 + 1 would give 4), and it
    // changes even though the two old entries stay.
    QCOMPARE(banc.s.catalogue.ecartes, 1);
    QCOMPARE(banc.messages, QStringList{"Il n'y a aucun fichier de commande dans le répertoire choisi"});
}

namespace {

// The names the command page offers, in its order (the placeholder and the empty
// list's line are no commands).
QStringList offertes(Banc &banc)
{
    const QByteArray page = requete(banc, "GET /domotique.htm HTTP/1.1\r\n\r\n");
    QStringList noms;
    for (qsizetype i = page.indexOf("Commande : <option>"); i >= 0; i = page.indexOf("Commande : <option>", i + 1)) {
        const qsizetype debut = i + 19;
        noms << QString::fromLatin1(page.mid(debut, page.indexOf("</option>", debut) - debut));
    }
    return noms;
}

} // namespace

// A file added, removed or renamed while the server runs is offered (or no longer
// offered) by the first page asked for a second or more after the change; within the
// second the page is as it was, and the folder is looked at once.
void TestCatalogue::catalogue_suit_son_dossier()
{
    Banc banc;
    QVERIFY(banc.demarre());
    const QStringList depart{"eclairage_salon.bat", "volets_fermer.bat"};
    QCOMPARE(offertes(banc), depart);
    touche(banc.chemin("actions/arrosage.sh"));
    QCOMPARE(offertes(banc), depart);  // less than a second since the last look
    banc.instant += std::chrono::seconds(1);
    QCOMPARE(offertes(banc), (QStringList{"arrosage.sh", "eclairage_salon.bat", "volets_fermer.bat"}));
    QVERIFY(QFile::rename(banc.chemin("actions/arrosage.sh"), banc.chemin("actions/Volet salon.SH")));
    QVERIFY(QFile::remove(banc.chemin("actions/eclairage_salon.bat")));
    banc.instant += std::chrono::milliseconds(1500);
    QCOMPARE(offertes(banc), (QStringList{"Volet salon.SH", "volets_fermer.bat"}));
    // The start-up's facts follow the catalogue.
    QVERIFY(banc.s.fenetre.faits_demarrage.contains("fichiers de commande : 2"));
    // Nothing changed: nothing is listed again.
    banc.instant += std::chrono::seconds(5);
    banc.s.catalogue.liste_commandes[0] = QStringLiteral("vu.bat");
    QCOMPARE(offertes(banc), (QStringList{"vu.bat", "volets_fermer.bat"}));
    QVERIFY(banc.messages.isEmpty());
    QVERIFY(banc.entrees_erreurs().isEmpty());
}

// A folder without a command file: the list says what to do in one line, in the
// options' layout and with no path; the last file removed leaves no stale name offered.
void TestCatalogue::dossier_vide_dit_quoi_faire()
{
    Banc banc;
    QVERIFY(QFile::remove(banc.chemin("actions/eclairage_salon.bat")));
    QVERIFY(QFile::remove(banc.chemin("actions/volets_fermer.bat")));
    QVERIFY(banc.demarre());
    const QByteArray ligne = "Commande : <option value=\"\" disabled>Aucune commande : placez des fichiers .sh ou .bat "
                             "dans le dossier des commandes</option>\r\n";
    const QByteArray page = requete(banc, "GET /domotique.htm HTTP/1.1\r\n\r\n");
    QVERIFY(page.contains(banc.lit("suite_page1.dat") + ligne + banc.lit("fin_page.dat").left(9)));
    QCOMPARE(page.count("<option"), 2);  // the placeholder and that line
    touche(banc.chemin("actions/seul.sh"));
    banc.instant += std::chrono::seconds(1);
    QCOMPARE(offertes(banc), QStringList{"seul.sh"});
    QVERIFY(!requete(banc, "GET /domotique.htm HTTP/1.1\r\n\r\n").contains("Aucune commande"));
    QVERIFY(QFile::remove(banc.chemin("actions/seul.sh")));
    banc.instant += std::chrono::seconds(1);
    QCOMPARE(offertes(banc), QStringList());
    QVERIFY(requete(banc, "GET /domotique.htm HTTP/1.1\r\n\r\n").contains(ligne));
    QCOMPARE(banc.messages.count(QStringLiteral("Il n'y a aucun fichier de commande dans le répertoire choisi")), 2);
}

// A submission is checked against the catalogue as the folder stands: a name the page
// still showed but whose file went is refused, a file added since the page is accepted.
void TestCatalogue::soumission_selon_le_catalogue_du_moment()
{
    Banc banc;
    QVERIFY(banc.demarre("formule secrete=1+2*3\r\n"));
    const auto reponse = [&] {
        requete(banc, "GET /domotique.htm HTTP/1.1\r\n\r\n");
        return QByteArray::number(evalue_formule(banc.s.reglages.formule, banc.s.acces.code_emis));
    };
    QByteArray r = reponse();
    QVERIFY(QFile::remove(banc.chemin("actions/volets_fermer.bat")));
    banc.instant += std::chrono::seconds(1);
    QVERIFY(requete(banc, soumission_http("Device=volets_fermer.bat&Code=" + r)).contains("Demande refus"));
    banc.instant += std::chrono::hours(2);  // past the pause that refusal started
    r = reponse();
    banc.ecrit("actions/nouveau.sh", "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(banc.chemin("actions/nouveau.sh"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    banc.instant += std::chrono::seconds(1);
    QVERIFY(requete(banc, soumission_http("Device=nouveau.sh&Code=" + r)).contains("a \xe9t\xe9 prise en compte"));
}

TORVANE_TEST_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
