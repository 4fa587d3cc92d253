// The settings file: the formula grammar, the load and the save with their checks.
#include "support/principal.h"
#include "core/reglages.h"
#include "core/serveur.h"
#include "platform/fichiers/fichiers.h"
#include "support/banc.h"

#include <QtTest>

#include <cerrno>
#include <sys/stat.h>

class TestReglages : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void formule_valide_data();
    void formule_valide();
    void premier_demarrage_cree_le_fichier();
    void port_refuse_data();
    void port_refuse();
    void formule_refusee_ecrit_deux_cles();
    void valeurs_coupees_au_chargement();
    void fichier_abime_se_charge();
    void reglages_des_executions_data();
    void reglages_des_executions();
    void debug_montre_label14_data();
    void debug_montre_label14();
    void fichier_illisible_ne_charge_rien_data();
    void fichier_illisible_ne_charge_rien();
    void echec_d_ecriture_dit_pourquoi_data();
    void echec_d_ecriture_dit_pourquoi();
};

void TestReglages::formule_valide_data()
{
    QTest::addColumn<QString>("texte");
    QTest::addColumn<bool>("valide");
    // A formula ends with a position: the empty one and one that ends with an operator
    // would answer every code alike.
    QTest::newRow("vide") << "" << false;
    QTest::newRow("un chiffre") << "3" << true;
    QTest::newRow("finit par +") << "1+2+" << false;
    QTest::newRow("finit par *") << "1+2*" << false;
    QTest::newRow("un operateur seul") << "+" << false;
    QTest::newRow("neuf caracteres") << "1+2*3+4*5" << true;
    QTest::newRow("dix caracteres") << "1+2*3+4*5+" << false;
    QTest::newRow("onze caracteres") << "1+2*3+4*5+6" << false;
    QTest::newRow("onze qui commencent bien") << "1+2+3+4+5+x" << false;
    QTest::newRow("0 en position impaire") << "0+1" << false;
    QTest::newRow("7 en position impaire") << "1+7" << false;
    QTest::newRow("9 en position impaire") << "9" << false;
    QTest::newRow("moins") << "1-2" << false;
    QTest::newRow("divise") << "1/2" << false;
    QTest::newRow("chiffre en position paire") << "12" << false;
    QTest::newRow("espace") << "1 +2" << false;
}

void TestReglages::formule_valide()
{
    QFETCH(QString, texte);
    QFETCH(bool, valide);
    // The :: is needed: inside the class the plain name finds this slot, which takes no argument,
    // instead of the function under test.
    QCOMPARE(::formule_valide(texte), valide);
}

void TestReglages::premier_demarrage_cree_le_fichier()
{
    Banc banc;
    // The trailing slash matters because paths are built by plain concatenation, as with
    // "actions/" below.
    banc.s.chemins.rep_appli = banc.dossier.path() + u'/';
    banc.s.chemins.fichier_ini = banc.chemin("torvane.ini");
    banc.s.reglages.rep_commandes = banc.s.chemins.rep_appli + "actions/";
    lit_reglages(banc.s);
    QCOMPARE(banc.s.fenetre.site, QStringLiteral("ICI"));
    QCOMPARE(banc.s.fenetre.port_http, QStringLiteral("8015"));
    QCOMPARE(banc.s.fenetre.formule_secrete, QStringLiteral(TORVANE_FORMULE_DEFAUT));
    enregistre_reglages(banc.s);
    // Compared byte for byte, so key order and CRLF line ends count too. The macro is a string
    // literal that the compiler joins to its neighbours.
    const QByteArray attendu = "[WEB]\r\nsource=ICI\r\nport_ecoute=8015\r\nformule secrete=" TORVANE_FORMULE_DEFAUT
                               "\r\nrepertoire commande="
                               + banc.s.chemins.rep_appli.toLatin1() + "actions/\r\n";
    QCOMPARE(banc.lit("torvane.ini"), attendu);
    QVERIFY(banc.messages.isEmpty());
    QCOMPARE(banc.s.reglages.port_serveur, 8015);
}

void TestReglages::port_refuse_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("accepte");
    QTest::addColumn<int>("port_serveur");
    QTest::newRow("200") << "200" << true << 200;
    QTest::newRow("64000") << "64000" << true << 64000;
    // The range is checked before rounding: 199.9 would round to 200 and 64000.1 to 64000, yet
    // both are refused.
    QTest::newRow("199.9") << "199.9" << false << 0;
    QTest::newRow("64000.1") << "64000.1" << false << 0;
    QTest::newRow("199") << "199" << false << 0;
    QTest::newRow("64001") << "64001" << false << 0;
    QTest::newRow("lettres") << "abc" << false << 0;
    QTest::newRow("vide") << "" << false << 0;
    QTest::newRow("entre espaces") << "  8080  " << true << 8080;
    QTest::newRow("suivi de lettres") << "8080abc" << true << 8080;
    // Halves round to the even neighbour: 8080.5 gives 8080, while 8081.5 in the next row gives
    // 8082.
    QTest::newRow("8080.5 pair") << "8080.5" << true << 8080;
    QTest::newRow("8081.5 pair") << "8081.5" << true << 8082;
    // Too large for a double, whose limit is about 1.8e308, so this covers a number that overflows
    // while being read.
    QTest::newRow("enorme") << "1e400" << false << 0;
}

// A refused port writes nothing and resets the field to "8080"; an accepted one is
// written exactly as typed.
void TestReglages::port_refuse()
{
    QFETCH(QString, port);
    QFETCH(bool, accepte);
    QFETCH(int, port_serveur);
    Banc banc;
    banc.s.chemins.rep_appli = banc.dossier.path() + u'/';
    banc.s.chemins.fichier_ini = banc.chemin("torvane.ini");
    banc.ecrit("torvane.ini", "[WEB]\r\nsource=ancien\r\n");
    banc.s.fenetre.site = "nouveau";
    banc.s.fenetre.port_http = port;
    banc.s.fenetre.formule_secrete = "1+2";
    // The refused rows expect 0 again, which shows that the port in effect was left alone.
    banc.s.reglages.port_serveur = 0;
    enregistre_reglages(banc.s);
    if (!accepte) {
        QCOMPARE(banc.messages, QStringList{"le numero de port doit être compris entre 200 et 64000"});
        QCOMPARE(banc.s.fenetre.port_http, QStringLiteral("8080"));
        QCOMPARE(banc.lit("torvane.ini"), QByteArray("[WEB]\r\nsource=ancien\r\n"));
        QCOMPARE(banc.s.reglages.port_serveur, 0);
        return;
    }
    QVERIFY(banc.messages.isEmpty());
    QCOMPARE(banc.s.reglages.port_serveur, port_serveur);
    // The line ends on both sides pin the whole line: "  8080  " must keep its spaces and
    // "8080abc" its letters, although both give port 8080.
    QVERIFY(banc.lit("torvane.ini").contains("\r\nport_ecoute=" + port.toLatin1() + "\r\n"));
    QCOMPARE(banc.s.reglages.nom_site, QStringLiteral("nouveau"));
}

// The site and port are saved before the formula is refused, so a becomes b and 9000 becomes 9001,
// while the last two keys keep their old text. The field gets the fallback formula, but the
// formula in effect stays 1+1.
void TestReglages::formule_refusee_ecrit_deux_cles()
{
    Banc banc;
    banc.s.chemins.rep_appli = banc.dossier.path() + u'/';
    banc.s.chemins.fichier_ini = banc.chemin("torvane.ini");
    const QByteArray avant = "[WEB]\r\nsource=a\r\nport_ecoute=9000\r\nformule secrete=1+1\r\nrepertoire commande=/x/\r\n";
    banc.ecrit("torvane.ini", avant);
    banc.s.reglages.formule = "1+1";
    // Differs from the file's /x/, so that writing the folder key despite the refusal would show.
    banc.s.reglages.rep_commandes = "/y/";
    banc.s.fenetre.site = "b";
    banc.s.fenetre.port_http = "9001";
    banc.s.fenetre.formule_secrete = "1-1";
    enregistre_reglages(banc.s);
    QCOMPARE(banc.messages, QStringList{"la formule est erronné ou trop compliquée"});
    QCOMPARE(banc.s.fenetre.formule_secrete, QStringLiteral(TORVANE_FORMULE_SECOURS));
    QCOMPARE(banc.s.reglages.formule, QStringLiteral("1+1"));
    QCOMPARE(banc.lit("torvane.ini"),
             QByteArray("[WEB]\r\nsource=b\r\nport_ecoute=9001\r\nformule secrete=1+1\r\nrepertoire commande=/x/\r\n"));
}

// The site is cut from 70 characters to 63, and the folder from 130 (a slash and 129 letters) to
// 127.
void TestReglages::valeurs_coupees_au_chargement()
{
    Banc banc;
    banc.s.chemins.fichier_ini = banc.chemin("torvane.ini");
    const QByteArray site(70, 's');
    const QByteArray dossier = "/" + QByteArray(129, 'd');
    banc.ecrit("torvane.ini", "[WEB]\r\nsource=" + site + "\r\nrepertoire commande=" + dossier + "\r\n");
    lit_reglages(banc.s);
    QCOMPARE(banc.s.reglages.nom_site, QString(63, u's'));
    QCOMPARE(banc.s.fenetre.site, QString(63, u's'));
    QCOMPARE(banc.s.reglages.rep_commandes.size(), 127);
}

// Hand-edited or damaged files load without a crash; a save then touches only its keys.
void TestReglages::fichier_abime_se_charge()
{
    // The explicit length 13 keeps the NUL bytes, where a plain C string would end. The other
    // entries try an empty file, bare CR or LF line ends, repeated sections and keys, a 5000-digit
    // port and an empty value.
    const QList<QByteArray> contenus = {
        "",
        QByteArray("\0\x01\xff[WEB\0]\r\n\0\0", 13),
        "[WEB]\rsource=cr\rport_ecoute=9100",
        "[web]\nSOURCE = \"cite\" \n[WEB]\nsource=second\nsource=repete\n",
        "[WEB]\r\nport_ecoute=" + QByteArray(5000, '9') + "\r\n",
        "[WEB]\r\nsource=\r\n",
    };
    for (const QByteArray &contenu : contenus) {
        Banc banc;
        banc.s.chemins.rep_appli = banc.dossier.path() + u'/';
        banc.s.chemins.fichier_ini = banc.chemin("torvane.ini");
        banc.ecrit("torvane.ini", contenu);
        lit_reglages(banc.s);
        // Replaces whatever port was loaded: a refused one, such as the 5000 nines, would make the
        // save write nothing.
        banc.s.fenetre.port_http = "9200";
        enregistre_reglages(banc.s);
        const QByteArray apres = banc.lit("torvane.ini");
        QVERIFY(apres.contains("port_ecoute=9200\r\n"));
    }
    Banc banc;
    banc.s.chemins.fichier_ini = banc.chemin("torvane.ini");
    // Section and key match in any letter case, and the spaces and quotes around the value are
    // dropped.
    banc.ecrit("torvane.ini", "[web]\nSOURCE = \"cite\" \n");
    lit_reglages(banc.s);
    QCOMPARE(banc.s.reglages.nom_site, QStringLiteral("cite"));
    // Loaded on the same bench, so the empty value must replace "cite" and not be skipped as if
    // the key were absent.
    banc.ecrit("torvane.ini", "[WEB]\r\nsource=\r\n");
    lit_reglages(banc.s);
    QCOMPARE(banc.s.reglages.nom_site, QString());
}

void TestReglages::reglages_des_executions_data()
{
    QTest::addColumn<QByteArray>("lignes");
    QTest::addColumn<qint64>("duree");    // the limit in effect, in seconds (0: none)
    QTest::addColumn<bool>("sorties");
    QTest::addColumn<QByteArray>("ecrit"); // what the save writes of them, after the others
    QTest::newRow("absent") << QByteArray() << qint64(0) << true << QByteArray();
    QTest::newRow("named at their defaults") << QByteArray("duree maximale=0\r\nsorties=1\r\n") << qint64(0) << true
                                             << QByteArray("duree maximale=0\r\nsorties=1\r\n");
    QTest::newRow("a limit, no output") << QByteArray("duree maximale=90\r\nsorties=0\r\n") << qint64(90) << false
                                        << QByteArray("duree maximale=90\r\nsorties=0\r\n");
    QTest::newRow("blanks around") << QByteArray("duree maximale= 30 \r\nsorties= 0\r\n") << qint64(30) << false
                                   << QByteArray("duree maximale=30\r\nsorties=0\r\n");
    // What is not a number of seconds is no limit, kept as written.
    QTest::newRow("a word") << QByteArray("duree maximale=longtemps\r\n") << qint64(0) << true
                            << QByteArray("duree maximale=longtemps\r\n");
    QTest::newRow("negative") << QByteArray("duree maximale=-5\r\n") << qint64(0) << true
                              << QByteArray("duree maximale=-5\r\n");
    QTest::newRow("past a year") << QByteArray("duree maximale=99999999999\r\n") << qint64(0) << true
                                 << QByteArray("duree maximale=99999999999\r\n");
}

// The time limit and the output files are set in the file only: read as written, and
// written back only when the file named them.
void TestReglages::reglages_des_executions()
{
    QFETCH(QByteArray, lignes);
    QFETCH(qint64, duree);
    QFETCH(bool, sorties);
    QFETCH(QByteArray, ecrit);
    Banc banc;
    banc.s.chemins.rep_appli = banc.dossier.path() + u'/';
    banc.s.chemins.fichier_ini = banc.chemin("torvane.ini");
    banc.s.reglages.rep_commandes = banc.s.chemins.rep_appli + "actions/";
    const QByteArray debut = "[WEB]\r\nsource=ICI\r\nport_ecoute=8015\r\nformule secrete=1+2*3\r\nrepertoire commande="
                             + banc.s.chemins.rep_appli.toLatin1() + "actions/\r\n";
    banc.ecrit("torvane.ini", debut + lignes);
    QVERIFY(lit_reglages(banc.s));
    QCOMPARE(qint64(banc.s.reglages.duree_maximale), duree);
    QCOMPARE(banc.s.reglages.sorties, sorties);
    QVERIFY(enregistre_reglages(banc.s));
    QCOMPARE(banc.lit("torvane.ini"), debut + ecrit);
}

// Only the exact value "on" shows the label; unlike key names, the value is case-sensitive.
void TestReglages::debug_montre_label14_data()
{
    QTest::addColumn<QByteArray>("ligne");
    QTest::addColumn<bool>("visible");
    QTest::newRow("on") << QByteArray("debug=on\r\n") << true;
    QTest::newRow("On") << QByteArray("debug=On\r\n") << false;
    QTest::newRow("absent") << QByteArray() << false;
    QTest::newRow("off") << QByteArray("debug=off\r\n") << false;
}

void TestReglages::debug_montre_label14()
{
    QFETCH(QByteArray, ligne);
    QFETCH(bool, visible);
    Banc banc;
    banc.s.chemins.fichier_ini = banc.chemin("torvane.ini");
    banc.ecrit("torvane.ini", "[WEB]\r\n" + ligne);
    lit_reglages(banc.s);
    QCOMPARE(banc.s.fenetre.Label14_visible, visible);
}

void TestReglages::fichier_illisible_ne_charge_rien_data()
{
    QTest::addColumn<QString>("cas");
    QTest::addColumn<QString>("raison");
    QTest::newRow("dossier") << "dossier" << raison_systeme(EISDIR);
    QTest::newRow("tube") << "tube" << QStringLiteral("ce n'est pas un fichier ordinaire (tube, socket ou périphérique)");
}

// A settings file that cannot be read loads nothing, not even the defaults, and says
// why; a missing one loads the defaults (premier_demarrage_cree_le_fichier).
void TestReglages::fichier_illisible_ne_charge_rien()
{
    QFETCH(QString, cas);
    QFETCH(QString, raison);
    Banc banc(false);
    banc.s.chemins.fichier_ini = banc.chemin("torvane.ini");
    // Opening a pipe for reading normally blocks until a writer appears, so a load that did so
    // without checking the file type would hang here.
    if (cas == QLatin1String("dossier"))
        QVERIFY(QDir().mkdir(banc.s.chemins.fichier_ini));
    else
        QCOMPARE(::mkfifo(QFile::encodeName(banc.s.chemins.fichier_ini).constData(), 0600), 0);
    QString vue;
    QVERIFY(!lit_reglages(banc.s, &vue));
    QCOMPARE(vue, raison);
    // These are the fields' texts from before the load; had the defaults been applied, ICI and
    // 8015 would show instead.
    QCOMPARE(banc.s.fenetre.site, QStringLiteral("Text1"));
    QCOMPARE(banc.s.fenetre.port_http, QStringLiteral("Text2"));
    QCOMPARE(banc.s.fenetre.formule_secrete, QStringLiteral("Text3"));
    QCOMPARE(banc.s.reglages.port_serveur, 0);
    QVERIFY(banc.s.reglages.formule.isEmpty());
    QVERIFY(banc.messages.isEmpty());
}

void TestReglages::echec_d_ecriture_dit_pourquoi_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("formule");
    QTest::addColumn<bool>("reussi");
    QTest::addColumn<QStringList>("messages"); // %echec: the failed write's message
    // The full message contains the bench's path, unknown while rows are built, so the test fills
    // in the marker later.
    QTest::newRow("champs acceptes") << "9000" << "1+2" << false << QStringList{"%echec"};
    QTest::newRow("formule refusee") << "9000" << "1-2" << false
                                     << QStringList{"%echec", "la formule est erronné ou trop compliquée"};
    // The result reports failed writes, not refused fields: a bad port stops the save before it
    // tries to write, so it returns true.
    QTest::newRow("port refuse, rien a ecrire")
        << "80" << "1+2" << true << QStringList{"le numero de port doit être compris entre 200 et 64000"};
}

// A save that cannot write says so, naming the file and the reason, before any refusal
// of a later field; the values in effect follow the fields all the same.
void TestReglages::echec_d_ecriture_dit_pourquoi()
{
    QFETCH(QString, port);
    QFETCH(QString, formule);
    QFETCH(bool, reussi);
    QFETCH(QStringList, messages);
    Banc banc(false);
    // Its folder does not exist: no write can succeed.
    banc.s.chemins.fichier_ini = banc.chemin("absent/torvane.ini");
    banc.s.fenetre.site = "nouveau";
    banc.s.fenetre.port_http = port;
    banc.s.fenetre.formule_secrete = formule;
    QCOMPARE(enregistre_reglages(banc.s), reussi);
    const QString echec = "les réglages n'ont pas pu être enregistrés dans " + banc.s.chemins.fichier_ini + " : "
                          + raison_systeme(ENOENT);
    messages.replaceInStrings(QStringLiteral("%echec"), echec);
    QCOMPARE(banc.messages, messages);
    // Only the refused-port row has reussi true, and there the save ends before the site takes
    // effect, leaving the name empty.
    QCOMPARE(banc.s.reglages.nom_site, reussi ? QString() : QStringLiteral("nouveau"));
    // A save does not create the missing folder.
    QVERIFY(!QFileInfo::exists(banc.chemin("absent")));
}

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file;
// without it, linking would fail.
TORVANE_TEST_MAIN(TestReglages)
#include "tst_reglages.moc"
