// The command catalogue read from a real folder.
#include "support/principal.h"
#include "commands/catalogue.h"
#include "core/serveur.h"
#include "platform/liste_fichiers.h"
#include "support/banc.h"

#include <QtTest>

class TestCatalogue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void liste_filtre_et_trie();
    void limite_de_cinquante_data();
    void limite_de_cinquante();
    void dossier_sans_commande_garde_le_catalogue();
    void sans_espace_data();
    void sans_espace();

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
    QCOMPARE(banc.s.catalogue.liste_commandes[1], QStringLiteral("null.bat"));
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

void TestCatalogue::sans_espace_data()
{
    QTest::addColumn<QString>("texte");
    QTest::addColumn<bool>("resultat");
    QTest::newRow("vide") << "" << true;
    QTest::newRow("espace") << "a b" << false;
    QTest::newRow("tabulation") << "a\tb" << true;
    QTest::newRow("insecable") << QString::fromUtf8("a\u00a0b") << true;
}

void TestCatalogue::sans_espace()
{
    QFETCH(QString, texte);
    QFETCH(bool, resultat);
    QCOMPARE(::sans_espace(texte), resultat);
}

TORVANE_TEST_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
