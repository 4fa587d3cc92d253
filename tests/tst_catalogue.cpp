// The command catalogue read from a real folder.
#include "support/principal.h"
#include "commands/catalogue.h"
#include "core/serveur.h"
#include "platform/fichiers/liste_fichiers.h"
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

private:
    static void touche(const QString &chemin) { QFile f(chemin); QVERIFY(f.open(QIODevice::WriteOnly)); }
};

void TestCatalogue::liste_filtre_et_trie()
{
    QTemporaryDir d;
    for (const char *nom : {"b.bat", "A.BAT", "cbat", "bat", "x.txt", ".cache.bat", "avec espace.bat", "z.Bat", "x.batch"})
        touche(d.filePath(nom));
    QDir(d.path()).mkdir("dossier.bat");
    QCOMPARE(liste_fichiers_commande(d.path()),
             (QStringList{"A.BAT", "avec espace.bat", "b.bat", "bat", "cbat", "z.Bat"}));

    Banc banc(false);
    banc.s.reglages.rep_commandes = d.path();
    charge_commandes(banc.s);
    QCOMPARE(banc.s.catalogue.nb_commandes, int16_t(6));
    // A name with a space is offered under its own name.
    QCOMPARE(banc.s.catalogue.liste_commandes[1], QStringLiteral("avec espace.bat"));
    QCOMPARE(banc.s.catalogue.liste_commandes[2], QStringLiteral("b.bat"));
    QVERIFY(banc.messages.isEmpty());
}

void TestCatalogue::limite_de_cinquante_data()
{
    QTest::addColumn<int>("fichiers");
    QTest::newRow("1") << 1;
    QTest::newRow("50") << 50;
    QTest::newRow("51") << 51;
    QTest::newRow("5000") << 5000;
}

void TestCatalogue::limite_de_cinquante()
{
    QFETCH(int, fichiers);
    QTemporaryDir d;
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
    touche(plein.filePath("a.bat"));
    Banc banc(false);
    banc.s.reglages.rep_commandes = plein.path();
    charge_commandes(banc.s);
    QCOMPARE(banc.s.catalogue.nb_commandes, int16_t(1));
    for (const QString &dossier : {vide.path(), vide.filePath("absent"), QString()}) {
        banc.s.reglages.rep_commandes = dossier;
        charge_commandes(banc.s);
        QCOMPARE(banc.s.catalogue.nb_commandes, int16_t(1));
        QCOMPARE(banc.s.catalogue.liste_commandes[0], QStringLiteral("a.bat"));
    }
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
    QTest::newRow("insecable") << QString::fromUtf8("a\u00a0b.bat") << true;
    QTest::newRow("deux espaces") << "a  b.bat" << false;
    QTest::newRow("espace en tete") << " a.bat" << false;
    QTest::newRow("espace en fin") << "a.bat " << false;
    QTest::newRow("tabulation") << "a\tb.bat" << false;
    QTest::newRow("saut de ligne") << "a\nb.bat" << false;
    QTest::newRow("DEL") << "a\x7f" "b.bat" << false;
    QTest::newRow("C1") << QString::fromUtf8("a\u0085b.bat") << false;
    QTest::newRow("hors ISO-8859-1") << QString::fromUtf8("chauffage_€.bat") << false;
    QTest::newRow("UTF-8 invalide") << QFile::decodeName("a\xe9.bat") << false;
}

void TestCatalogue::nom_portable()
{
    QFETCH(QString, nom);
    QFETCH(bool, portable);
    QCOMPARE(::nom_portable(nom), portable);
}

// Names the page cannot carry are left out and counted; the 50 are taken among the
// others, and a folder of such names only is a folder without command files.
void TestCatalogue::noms_ecartes_comptes()
{
    QTemporaryDir d;
    for (const QByteArray &nom : {QByteArray("b.bat"), QByteArray("a\tb.bat"), QByteArray("\xe9t\xe9.bat"),
                                  QByteArray(" c.bat"), QByteArray("\xc3\xa9t\xc3\xa9.bat")}) {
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
    QCOMPARE(banc.s.catalogue.ecartes, 3);

    QTemporaryDir seulement;
    touche(seulement.filePath(" x.bat"));
    banc.s.reglages.rep_commandes = seulement.path();
    charge_commandes(banc.s);
    QCOMPARE(banc.s.catalogue.nb_commandes, int16_t(2));
    QCOMPARE(banc.s.catalogue.ecartes, 1);
    QCOMPARE(banc.messages, QStringList{"Il n'y a aucun fichier de commande dans le répertoire choisi"});
}

TORVANE_TEST_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
