// Start-up in a temporary program folder, the month roll-over, the error log.
#include "support/principal.h"
#include "core/erreurs.h"
#include "core/serveur.h"
#include "platform/reseau/adresses.h"
#include "serveur/demarrage.h"
#include "support/banc.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A free port above 64000, which the settings check refuses but a listener takes.
int port_libre_hors_plage()
{
    for (int port = 64001; port <= 65535; ++port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool libre = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        ::close(fd);
        if (libre)
            return port;
    }
    return 0;
}

} // namespace

class TestDemarrage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void chemins_et_entete();
    void faits_du_demarrage();
    void port_refuse_ecoute_quand_meme();
    void formule_refusee_au_demarrage();
    void port_occupe_est_signale();
    void bascule_de_mois();
    void entree_sur_plusieurs_lignes();
    void journal_inaccessible_ne_plante_pas();
};

void TestDemarrage::chemins_et_entete()
{
    Banc banc;
    QVERIFY(banc.demarre());
    const QString rep = banc.dossier.path() + u'/';
    QCOMPARE(banc.s.chemins.rep_appli, rep);
    QCOMPARE(banc.s.chemins.fichier_ini, rep + "torvane.ini");
    QCOMPARE(banc.s.reglages.rep_commandes, rep + "actions/");
    QCOMPARE(banc.s.entete_http, QStringLiteral("HTTP/1.0 200 OK \r\n\r\n"));
    QCOMPARE(banc.s.chemins.mois_courant, QStringLiteral("2024-03"));
    QCOMPARE(banc.s.chemins.journal_txt, rep + "journal_2024-03.txt");
    QCOMPARE(banc.s.chemins.journal_htm, rep + "journal_2024-03.htm");
    QCOMPARE(banc.s.catalogue.nb_commandes, int16_t(2));
    QVERIFY(banc.messages.isEmpty());
    // The file got the four keys after the port line that was there.
    const QByteArray ini = banc.lit("torvane.ini");
    QVERIFY(ini.contains("\r\nsource=ICI\r\nformule secrete=" TORVANE_FORMULE_DEFAUT "\r\nrepertoire commande="));
}

// One fact a line: the port taken, an address to open per IPv4 address of the
// machine outside loopback, the number of command files (and of those left out) and
// the commands folder.
void TestDemarrage::faits_du_demarrage()
{
    Banc banc;
    banc.ecrit("actions/sans_suite.txt", "pas une commande\n");
    QVERIFY(banc.demarre());
    const QString port = QString::number(banc.port());
    const QStringList faits = banc.s.fenetre.faits_demarrage;
    QCOMPARE(faits.value(0), "port d'écoute : " + port);
    QStringList attendues;
    for (const QString &adresse : adresses_ipv4()) {
        QVERIFY2(!adresse.startsWith(QLatin1String("127.")), qPrintable(adresse));
        attendues << "adresse à ouvrir : http://" + adresse + ":" + port + "/domotique.htm";
    }
    if (attendues.isEmpty())
        attendues << "adresse à ouvrir : aucune adresse réseau IPv4, sur cette machine seulement http://127.0.0.1:"
                         + port + "/domotique.htm";
    // Without a certificate and a key, no https address, and how to make them.
    attendues << "adresse sûre : aucune, ni certificat " + banc.chemin("torvane.crt") + " ni clé "
                     + banc.chemin("torvane.key") + " (scripts/certificat.sh les crée pour cette machine)";
    QCOMPARE(faits.mid(1, faits.size() - 3), attendues);
    QCOMPARE(faits.mid(faits.size() - 2),
             (QStringList{"fichiers de commande : 2", "dossier des commandes : " + banc.chemin("actions/")}));
    QVERIFY(banc.messages.isEmpty());
    // A listener that could not be opened has nothing to tell.
    Banc second;
    second.ecrit("torvane.ini", "[WEB]\r\nport_ecoute=" + port.toLatin1() + "\r\n");
    QVERIFY(!demarrage(second.s, second.dossier.path()));
    QVERIFY(second.s.fenetre.faits_demarrage.isEmpty());
    // Command files whose names the page cannot carry are counted, before the folder.
    Banc troisieme;
    troisieme.ecrit("actions/ espace.bat", "");
    troisieme.ecrit("actions/a\tb.bat", "");
    QVERIFY(troisieme.demarre());
    const QStringList avec_ecartes = troisieme.s.fenetre.faits_demarrage;
    QCOMPARE(avec_ecartes.mid(avec_ecartes.size() - 3, 2),
             (QStringList{"fichiers de commande : 2",
                          "fichiers de commande écartés : 2 (noms que la page ne peut pas porter : caractère de "
                          "contrôle ou hors ISO-8859-1, espace au début, à la fin ou doublée)"}));
}

void TestDemarrage::port_refuse_ecoute_quand_meme()
{
    const int port = port_libre_hors_plage();
    QVERIFY(port > 0);
    Banc banc;
    banc.ecrit("torvane.ini", "[WEB]\r\nport_ecoute=" + QByteArray::number(port) + "\r\n");
    QVERIFY(demarrage(banc.s, banc.dossier.path()));
    QCOMPARE(banc.messages, QStringList{"le numero de port doit être compris entre 200 et 64000"});
    // The field keeps the file's text, so that no save writes a replacement over it.
    QCOMPARE(banc.s.fenetre.port_http, QString::number(port));
    QCOMPARE(banc.s.reglages.port_serveur, port);
    QCOMPARE(banc.lit("torvane.ini"), "[WEB]\r\nport_ecoute=" + QByteArray::number(port) + "\r\n");
    // A real connection on the file's port is answered.
    const QByteArray reponse = requete(banc, "GET /t_err.htm HTTP/1.0\r\n\r\n");
    QVERIFY(reponse.startsWith("HTTP/1.0 200 OK \r\n\r\n<html>"));
}

void TestDemarrage::formule_refusee_au_demarrage()
{
    Banc banc;
    QVERIFY(banc.demarre("formule secrete=9+9\r\n"));
    QCOMPARE(banc.messages, QStringList{"la formule est erronné ou trop compliquée"});
    QCOMPARE(banc.s.reglages.formule, QStringLiteral("9+9"));
    QCOMPARE(banc.s.fenetre.formule_secrete, QStringLiteral("9+9"));
    const QByteArray ini = banc.lit("torvane.ini");
    QVERIFY(ini.contains("source=ICI\r\n"));
    QVERIFY(!ini.contains("repertoire commande"));
    QVERIFY(ini.contains("formule secrete=9+9\r\n"));
}

void TestDemarrage::port_occupe_est_signale()
{
    Banc premier;
    QVERIFY(premier.demarre());
    Banc second;
    second.ecrit("torvane.ini", "[WEB]\r\nport_ecoute=" + QByteArray::number(premier.port()) + "\r\n");
    QVERIFY(!demarrage(second.s, second.dossier.path()));
    QCOMPARE(second.messages.size(), 1);
    QVERIFY(second.messages.first().startsWith("le port " + QString::number(premier.port())));
    QVERIFY(QString::fromLatin1(second.journal_erreurs()).contains("ne peut pas être ouvert"));
    // Nothing on disk was lost: the settings file is the one written by the save.
    QVERIFY(second.lit("torvane.ini").contains("source=ICI"));
}

void TestDemarrage::bascule_de_mois()
{
    Banc banc;
    QVERIFY(banc.demarre());
    note_erreur(banc.s, "avant");
    banc.maintenant = QDateTime(QDate(2024, 4, 1), QTime(0, 0, 30));
    note_erreur(banc.s, "avant le tick");
    QVERIFY(banc.lit("2024-03_erreur.txt").contains("avant le tick"));
    bascule_mois(banc.s);
    QCOMPARE(banc.s.chemins.mois_courant, QStringLiteral("2024-04"));
    QCOMPARE(banc.s.chemins.mois_journal, QStringLiteral("2024-04"));
    QVERIFY(banc.s.chemins.journal_txt.endsWith("journal_2024-04.txt"));
    QVERIFY(banc.s.chemins.journal_htm.endsWith("journal_2024-04.htm"));
    note_erreur(banc.s, "apres");
    QVERIFY(banc.lit("2024-04_erreur.txt").contains("apres"));
    QVERIFY(!banc.lit("2024-03_erreur.txt").contains("apres"));
}

void TestDemarrage::entree_sur_plusieurs_lignes()
{
    Banc banc;
    QVERIFY(banc.demarre());
    note_erreur(banc.s, "un\r\ndeux");
    QCOMPARE(banc.journal_erreurs(), QByteArray("mardi 5 mars 2024 * 14:05:09*****: un\r\ndeux\r\n"));
}

void TestDemarrage::journal_inaccessible_ne_plante_pas()
{
    Banc banc;
    QVERIFY(banc.demarre());
    // The month's log is a folder: the entry cannot be written, nothing crashes.
    QDir(banc.dossier.path()).mkdir("2024-03_erreur.txt");
    note_erreur(banc.s, "perdue");
    QVERIFY(QFileInfo(banc.chemin("2024-03_erreur.txt")).isDir());
}

TORVANE_TEST_MAIN(TestDemarrage)
#include "tst_demarrage.moc"
