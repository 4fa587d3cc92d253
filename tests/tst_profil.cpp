// Settings files: reading one key by the private-profile rules, and writes that keep
// every byte they do not change.
#include "support/principal.h"
#include "platform/profil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool ecrit(const QString &chemin, const QByteArray &octets)
{
    QFile fichier(chemin);
    return fichier.open(QIODevice::WriteOnly) && fichier.write(octets) == octets.size();
}

QByteArray contenu(const QString &chemin)
{
    QFile fichier(chemin);
    return fichier.open(QIODevice::ReadOnly) ? fichier.readAll() : QByteArray("<illisible>");
}

QStringList entrees(const QString &dossier)
{
    return QDir(dossier).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                   | QDir::NoDotAndDotDot);
}

// Bytes of every kind, line ends, brackets and "=" included, from a fixed seed.
QByteArray octets_au_hasard(qsizetype taille)
{
    std::mt19937 moteur(1234);
    const char speciaux[] = {'\r', '\n', '\0', '\x1a', '[', ']', '=', ' ', '"'};
    QByteArray octets(taille, '\0');
    for (char &c : octets) {
        const unsigned tirage = moteur();
        c = (tirage % 4 == 0) ? speciaux[(tirage >> 8) % sizeof speciaux] : char(tirage >> 16);
    }
    octets.back() = 'x'; // no final line end, whatever the draw
    return octets;
}

const QByteArray enorme(1 << 20, 'x');

} // namespace

class TestProfil : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lecture_data();
    void lecture();
    void ecriture_data();
    void ecriture();
    void ecritures_successives();
    void contenu_quelconque_data();
    void contenu_quelconque();
    void ecriture_refusee_data();
    void ecriture_refusee();
    void ecriture_garde_droits_et_lien();

private:
    QTemporaryDir dossier_;
};

void TestProfil::lecture_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("octets");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("cle");
    QTest::addColumn<QString>("defaut");
    QTest::addColumn<int>("taille");
    QTest::addColumn<QString>("attendu");

    const QByteArray web = "[WEB]\r\nsource=ICI\r\nport_ecoute=8015\r\n";
    QTest::newRow("plain key") << true << web << "WEB" << "port_ecoute" << "d" << 64 << "8015";
    QTest::newRow("missing file") << false << QByteArray() << "WEB" << "source" << "ICI" << 64
                                  << "ICI";
    QTest::newRow("empty file") << true << QByteArray() << "WEB" << "source" << "ICI" << 64
                                << "ICI";
    QTest::newRow("missing section") << true << web << "AUTRE" << "source" << "d" << 64 << "d";
    QTest::newRow("missing key") << true << web << "WEB" << "debug" << "off" << 64 << "off";
    QTest::newRow("default loses trailing spaces")
        << true << web << "WEB" << "debug" << "  of f  " << 64 << "  of f";
    QTest::newRow("default is cut too") << true << web << "WEB" << "debug" << "abcdef" << 3 << "ab";
    QTest::newRow("key= is empty, not the default")
        << true << QByteArray("[WEB]\r\nsource=\r\n") << "WEB" << "source" << "ICI" << 64 << "";
    QTest::newRow("line without = is no entry")
        << true << QByteArray("[WEB]\r\nsource\r\nsource x\r\n") << "WEB" << "source" << "ICI"
        << 64 << "ICI";
    QTest::newRow("case of section and key ignored")
        << true << QByteArray("[wEb]\r\nSOURCE=x\r\n") << "Web" << "Source" << "d" << 64 << "x";
    QTest::newRow("Latin-1 letters fold")
        << true << QByteArray("[\xc9T\xc9]\r\ncl\xe9=v\r\n") << QString::fromUtf8("été")
        << QString::fromUtf8("CLÉ") << "d" << 64 << "v";
    QTest::newRow("multiplication sign is not a letter")
        << true << QByteArray("[a]\r\n\xd7=v\r\n") << "a" << QString::fromUtf8("÷") << "d" << 64
        << "d";
    QTest::newRow("blanks around names and value")
        << true << QByteArray(" \t[ WEB ]\x1a \r\n  source \t=  \t val ue \x0b\r\n") << "WEB"
        << "source" << "d" << 64 << "val ue";
    QTest::newRow("caller's names are trimmed")
        << true << web << " WEB\t" << "\tsource " << "d" << 64 << "ICI";
    QTest::newRow("section name ends at the last ]")
        << true << QByteArray("[ a]b ] junk\r\nk=1\r\n") << "a]b" << "k" << "d" << 64 << "1";
    QTest::newRow("[ without ] is an ordinary line")
        << true << QByteArray("[a]\r\n[b=2\r\n") << "a" << "[b" << "d" << 64 << "2";
    QTest::newRow("keys before any section belong to none")
        << true << QByteArray("k=0\r\n[a]\r\nj=1\r\n") << "" << "k" << "d" << 64 << "d";
    QTest::newRow("next section ends the search")
        << true << QByteArray("[a]\r\n[b]\r\nk=1\r\n") << "a" << "k" << "d" << 64 << "d";
    QTest::newRow("comment never matches")
        << true << QByteArray("[a]\r\n;k=1\r\n") << "a" << "k" << "d" << 64 << "d";
    QTest::newRow("first = splits")
        << true << QByteArray("[a]\r\nk = x=y\r\n") << "a" << "k" << "d" << 64 << "x=y";
    QTest::newRow("first of repeated keys")
        << true << QByteArray("[a]\r\nk=1\r\nK=2\r\n") << "a" << "k" << "d" << 64 << "1";
    QTest::newRow("only the first of repeated sections")
        << true << QByteArray("[a]\r\nk=1\r\n[A]\r\nj=2\r\n") << "a" << "j" << "d" << 64 << "d";
    QTest::newRow("double quotes") << true << QByteArray("[a]\r\nk=\"v w\"\r\n") << "a" << "k"
                                   << "d" << 64 << "v w";
    QTest::newRow("single quotes keep inner blanks")
        << true << QByteArray("[a]\r\nk=  ' v '\r\n") << "a" << "k" << "d" << 64 << " v ";
    QTest::newRow("doubled quotes lose one pair")
        << true << QByteArray("[a]\r\nk=\"\"x\"\"\r\n") << "a" << "k" << "d" << 64 << "\"x\"";
    QTest::newRow("unmatched quotes stay")
        << true << QByteArray("[a]\r\nk=\"x'\r\n") << "a" << "k" << "d" << 64 << "\"x'";
    QTest::newRow("a lone quote stays")
        << true << QByteArray("[a]\r\nk=\"\r\n") << "a" << "k" << "d" << 64 << "\"";
    QTest::newRow("empty quotes") << true << QByteArray("[a]\r\nk=''\r\n") << "a" << "k" << "d"
                                  << 64 << "";
    QTest::newRow("cut to size - 1") << true << QByteArray("[a]\r\nk=val1\r\n") << "a" << "k"
                                     << "d" << 4 << "val";
    QTest::newRow("quotes go before the cut")
        << true << QByteArray("[a]\r\nk=\"abcd\"\r\n") << "a" << "k" << "d" << 4 << "abc";
    QTest::newRow("size 1 gives nothing") << true << web << "WEB" << "source" << "d" << 1 << "";
    QTest::newRow("size 0 gives nothing") << true << web << "WEB" << "source" << "d" << 0 << "";
    QTest::newRow("CR-only line ends")
        << true << QByteArray("[a]\rk=1\rj=2\r") << "a" << "j" << "d" << 64 << "2";
    QTest::newRow("LF-only line ends, no final end")
        << true << QByteArray("[a]\nk=1\nj=2") << "a" << "j" << "d" << 64 << "2";
    QTest::newRow("value up to a NUL byte")
        << true << QByteArrayLiteral("[a]\r\nk=ab\0cd\r\n") << "a" << "k" << "d" << 64 << "ab";
    QTest::newRow("Latin-1 without BOM")
        << true << QByteArray("[a]\r\nk=\xc3\xa9\xff\r\n") << "a" << "k" << "d" << 64
        << QString::fromUtf8("Ã©ÿ");
    QTest::newRow("UTF-8 after a BOM")
        << true << QByteArray("\xef\xbb\xbf[a]\r\nk=\xc3\xa9t\xc3\xa9\r\n") << "a" << "k" << "d"
        << 64 << QString::fromUtf8("été");
    QTest::newRow("huge value is cut")
        << true << QByteArray("[a]\r\nk=" + enorme) << "a" << "k" << "d" << 64
        << QString(63, u'x');
}

void TestProfil::lecture()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, octets);
    QFETCH(QString, section);
    QFETCH(QString, cle);
    QFETCH(QString, defaut);
    QFETCH(int, taille);
    QFETCH(QString, attendu);

    const QString chemin = dossier_.filePath(QStringLiteral("lecture.ini"));
    QFile::remove(chemin);
    if (present)
        QVERIFY(ecrit(chemin, octets));
    QCOMPARE(lit_profil(section, cle, defaut, taille, chemin), attendu);
}

void TestProfil::ecriture_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("avant");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("cle");
    QTest::addColumn<QString>("valeur");
    QTest::addColumn<QByteArray>("apres");

    QTest::newRow("new file") << false << QByteArray() << "App" << "key" << "string"
                              << QByteArray("[App]\r\nkey=string\r\n");
    QTest::newRow("empty file") << true << QByteArray() << "App" << "key" << "string"
                                << QByteArray("[App]\r\nkey=string\r\n");
    QTest::newRow("new key after the section's last non-blank line")
        << true << QByteArray("[a]\r\nx=1\r\n\r\n; note\r\n  \r\n\r\n[b]\r\ny=2\r\n") << "a" << "k"
        << "v" << QByteArray("[a]\r\nx=1\r\n\r\n; note\r\nk=v\r\n  \r\n\r\n[b]\r\ny=2\r\n");
    QTest::newRow("new key in a section holding only blank lines")
        << true << QByteArray("[a]\n\n\n[b]\n") << "a" << "k" << "v"
        << QByteArray("[a]\nk=v\r\n\n\n[b]\n");
    QTest::newRow("new key in the first of repeated sections")
        << true << QByteArray("[a]\r\nx=1\r\n[A]\r\ny=2\r\n") << "A" << "k" << "v"
        << QByteArray("[a]\r\nx=1\r\nk=v\r\n[A]\r\ny=2\r\n");
    QTest::newRow("new key after a last line without end")
        << true << QByteArray("[a]\nx=1") << "a" << "k" << "v"
        << QByteArray("[a]\nx=1\r\nk=v\r\n");
    QTest::newRow("new section after a last line without end")
        << true << QByteArray("[a]\nx=1") << "b" << "k" << "v"
        << QByteArray("[a]\nx=1\r\n[b]\r\nk=v\r\n");
    QTest::newRow("new section after a CR-only end")
        << true << QByteArray("[a]\rx=1\r") << "b" << "k" << "v"
        << QByteArray("[a]\rx=1\r[b]\r\nk=v\r\n");
    QTest::newRow("new section after blank lines keeps them")
        << true << QByteArray("[a]\r\nx=1\r\n\r\n\r\n") << "b" << "k" << "v"
        << QByteArray("[a]\r\nx=1\r\n\r\n\r\n[b]\r\nk=v\r\n");
    QTest::newRow("replacing keeps the other lines and their ends")
        << true << QByteArray("[a]\rx=1\n  K \t= old  \r\ny = 2\r;c\n") << "a" << "k" << "new"
        << QByteArray("[a]\rx=1\nK=new\r\ny = 2\r;c\n");
    QTest::newRow("replacing keeps the key's spelling")
        << true << QByteArray("[WEB]\r\nPort_Ecoute=1\r\n") << "web" << "PORT_ECOUTE" << "8015"
        << QByteArray("[WEB]\r\nPort_Ecoute=8015\r\n");
    QTest::newRow("replacing the first of repeated keys")
        << true << QByteArray("[a]\r\nk=1\r\nk=2\r\n") << "a" << "k" << "3"
        << QByteArray("[a]\r\nk=3\r\nk=2\r\n");
    QTest::newRow("replacing a last line without end")
        << true << QByteArray("[a]\r\nk=1") << "a" << "k" << "2" << QByteArray("[a]\r\nk=2");
    QTest::newRow("replacing key=")
        << true << QByteArray("[a]\r\nk=\r\n") << "a" << "k" << "v" << QByteArray("[a]\r\nk=v\r\n");
    QTest::newRow("a line without = is not the key")
        << true << QByteArray("[a]\r\nk\r\n") << "a" << "k" << "v"
        << QByteArray("[a]\r\nk\r\nk=v\r\n");
    QTest::newRow("the key of a later section is not replaced")
        << true << QByteArray("[a]\r\nx=1\r\n[b]\r\nk=1\r\n") << "a" << "k" << "v"
        << QByteArray("[a]\r\nx=1\r\nk=v\r\n[b]\r\nk=1\r\n");
    QTest::newRow("value written as given")
        << true << QByteArray("[a]\r\n") << "a" << "k" << " 8080 abc "
        << QByteArray("[a]\r\nk= 8080 abc \r\n");
    QTest::newRow("caller's names are trimmed")
        << false << QByteArray() << " a " << "\tk " << "v" << QByteArray("[a]\r\nk=v\r\n");
    QTest::newRow("Latin-1 on disk, ? above U+00FF")
        << false << QByteArray() << QString::fromUtf8("é") << "k" << QString::fromUtf8("ÿ€")
        << QByteArray("[\xe9]\r\nk=\xff?\r\n");
    QTest::newRow("a file with a BOM stays UTF-8")
        << true << QByteArray("\xef\xbb\xbf[a]\r\nk=1\r\n") << "a" << "k" << QString::fromUtf8("é")
        << QByteArray("\xef\xbb\xbf[a]\r\nk=\xc3\xa9\r\n");
    QTest::newRow("NUL bytes elsewhere stay")
        << true << QByteArrayLiteral("[a]\r\n\0\0=\0\r\nk=1\r\n") << "a" << "k" << "2"
        << QByteArrayLiteral("[a]\r\n\0\0=\0\r\nk=2\r\n");
}

void TestProfil::ecriture()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, avant);
    QFETCH(QString, section);
    QFETCH(QString, cle);
    QFETCH(QString, valeur);
    QFETCH(QByteArray, apres);

    const QString chemin = dossier_.filePath(QStringLiteral("ecriture.ini"));
    QFile::remove(chemin);
    if (present)
        QVERIFY(ecrit(chemin, avant));
    QVERIFY(ecrit_profil(section, cle, valeur, chemin));
    QCOMPARE(contenu(chemin), apres);
}

// The layout a fresh settings file gets when keys and sections are added one by one,
// and what reads back from it.
void TestProfil::ecritures_successives()
{
    const QString chemin = dossier_.filePath(QStringLiteral("suite.ini"));
    QFile::remove(chemin);
    QVERIFY(ecrit_profil("App1", "key1", "string1", chemin));
    QVERIFY(ecrit_profil("App1", "key2", "string2", chemin));
    QVERIFY(ecrit_profil("App1", "key3", "string3", chemin));
    QVERIFY(ecrit_profil("App2", "key4", "string4", chemin));
    QVERIFY(ecrit_profil("app1", "KEY2", "autre", chemin));
    QCOMPARE(contenu(chemin), QByteArray("[App1]\r\nkey1=string1\r\nkey2=autre\r\nkey3=string3\r\n"
                                         "[App2]\r\nkey4=string4\r\n"));
    QCOMPARE(lit_profil("APP2", "key4", "", 64, chemin), QStringLiteral("string4"));
    QCOMPARE(lit_profil("App1", "key2", "", 64, chemin), QStringLiteral("autre"));
    QCOMPARE(lit_profil("App2", "key1", "absent", 64, chemin), QStringLiteral("absent"));
}

void TestProfil::contenu_quelconque_data()
{
    QTest::addColumn<QByteArray>("octets");
    QTest::addColumn<QByteArray>("ajout"); // what a write of a new section appends

    const QByteArray section = "[absente]\r\nk=v\r\n";
    QTest::newRow("random bytes") << octets_au_hasard(1 << 16) << "\r\n" + section;
    QTest::newRow("one huge line without end") << enorme << "\r\n" + section;
    QTest::newRow("NUL bytes only") << QByteArray(4096, '\0') << "\r\n" + section;
    QTest::newRow("line ends only") << QByteArray("\r\r\n\n\n\r").repeated(1000) << section;
    QTest::newRow("BOM only") << QByteArray("\xef\xbb\xbf") << section;
    QTest::newRow("brackets without names")
        << QByteArray("[\r\n]\r\n[]\r\n[[]]=\r\n=") << "\r\n" + section;
}

// Whatever the file holds, reading does not fail and a new section is appended
// behind bytes that stay as they were.
void TestProfil::contenu_quelconque()
{
    QFETCH(QByteArray, octets);
    QFETCH(QByteArray, ajout);

    const QString chemin = dossier_.filePath(QStringLiteral("quelconque.ini"));
    QVERIFY(ecrit(chemin, octets));
    QCOMPARE(lit_profil("absente", "k", "d", 64, chemin), QStringLiteral("d"));
    lit_profil("", "", "d", 64, chemin);
    QVERIFY(ecrit_profil("absente", "k", "v", chemin));
    QCOMPARE(contenu(chemin), octets + ajout);
    QCOMPARE(lit_profil("absente", "k", "d", 64, chemin), QStringLiteral("v"));
}

void TestProfil::ecriture_refusee_data()
{
    QTest::addColumn<QString>("cas");
    QTest::newRow("missing folder") << "dossier absent";
    QTest::newRow("path is a folder") << "chemin dossier";
    QTest::newRow("read-only folder") << "dossier protege";
    QTest::newRow("read-only file") << "fichier protege";
}

// A write that cannot be done returns false and leaves the folder as it was.
void TestProfil::ecriture_refusee()
{
    QFETCH(QString, cas);
    if (cas.endsWith(QStringLiteral("protege")) && ::geteuid() == 0)
        QSKIP("permissions do not bind the superuser");

    QTemporaryDir racine;
    QVERIFY(racine.isValid());
    const QString dossier = racine.filePath(QStringLiteral("d"));
    QVERIFY(QDir().mkdir(dossier));
    QString chemin = dossier + QStringLiteral("/torvane.ini");
    const QByteArray ancien = "[WEB]\r\nsource=ICI\r\n";
    QVERIFY(ecrit(chemin, ancien));
    if (cas == QStringLiteral("dossier absent"))
        chemin = dossier + QStringLiteral("/absent/torvane.ini");
    else if (cas == QStringLiteral("chemin dossier"))
        chemin = dossier;
    else if (cas == QStringLiteral("dossier protege"))
        QVERIFY(::chmod(QFile::encodeName(dossier).constData(), 0555) == 0);
    else
        QVERIFY(::chmod(QFile::encodeName(chemin).constData(), 0444) == 0);

    const bool resultat = ecrit_profil("WEB", "source", "autre", chemin);
    ::chmod(QFile::encodeName(dossier).constData(), 0755);
    QVERIFY(!resultat);
    QCOMPARE(entrees(dossier), QStringList{QStringLiteral("torvane.ini")});
    QCOMPARE(contenu(dossier + QStringLiteral("/torvane.ini")), ancien);
}

// The rename keeps the file's mode, leaves no temporary file behind, and writes
// through a symbolic link to its target, the link staying a link.
void TestProfil::ecriture_garde_droits_et_lien()
{
    QTemporaryDir racine;
    QVERIFY(racine.isValid());
    const QString cible = racine.filePath(QStringLiteral("reel.ini"));
    const QString lien = racine.filePath(QStringLiteral("torvane.ini"));
    QVERIFY(ecrit(cible, "[WEB]\r\nsource=ICI\r\n"));
    QVERIFY(::chmod(QFile::encodeName(cible).constData(), 0640) == 0);
    QVERIFY(QFile::link(cible, lien));

    QVERIFY(ecrit_profil("WEB", "source", "LA", lien));
    QVERIFY(ecrit_profil("WEB", "port_ecoute", "8015", lien));
    QVERIFY(QFileInfo(lien).isSymLink());
    QCOMPARE(contenu(cible), QByteArray("[WEB]\r\nsource=LA\r\nport_ecoute=8015\r\n"));
    struct stat etat {};
    QVERIFY(::stat(QFile::encodeName(cible).constData(), &etat) == 0);
    QCOMPARE(etat.st_mode & 07777, mode_t(0640));
    QCOMPARE(entrees(racine.path()),
             (QStringList{QStringLiteral("reel.ini"), QStringLiteral("torvane.ini")}));
}

TORVANE_TEST_MAIN(TestProfil)
#include "tst_profil.moc"
