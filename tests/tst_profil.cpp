// Settings files: reading one key by the private-profile rules, writes that keep
// every byte they do not change, and writes that fail (a full disk among them) and
// keep every byte of the file.
#include "support/principal.h"
#include "platform/fichiers/fichiers.h"
#include "platform/fichiers/profil.h"
#include "support/pannes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <random>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opening with WriteOnly alone truncates an existing file, so the result holds nothing but these
// bytes. The QFile closes in its destructor, so the path is no longer held open here when the
// function under test is called.
bool ecrit(const QString &chemin, const QByteArray &octets)
{
    QFile fichier(chemin);
    return fichier.open(QIODevice::WriteOnly) && fichier.write(octets) == octets.size();
}

// The marker stands in for a file that cannot be opened. An empty array would compare equal to an
// empty file and hide the failure.
QByteArray contenu(const QString &chemin)
{
    QFile fichier(chemin);
    return fichier.open(QIODevice::ReadOnly) ? fichier.readAll() : QByteArray("<illisible>");
}

// Hidden and system entries are asked for so that a leftover temporary file, a named pipe or a
// dead link shows up in the list too. QDir sorts by name by default, so the result can be compared
// with a fixed list.
QStringList entrees(const QString &dossier)
{
    return QDir(dossier).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                   | QDir::NoDotAndDotDot);
}

// Bytes of every kind, line ends, brackets and "=" included, from a fixed seed.
QByteArray octets_au_hasard(qsizetype taille)
{
    // The standard fixes the output of mt19937 for a given seed, so each run tests the same bytes
    // and a failure can be reproduced.
    std::mt19937 moteur(1234);
    const char speciaux[] = {'\r', '\n', '\0', '\x1a', '[', ']', '=', ' ', '"'};
    QByteArray octets(taille, '\0');
    for (char &c : octets) {
        // One draw supplies both the choice and the byte. When its two low bits are zero, the bits
        // from 8 up pick a special byte: 0x0400 gives index 4, '['. Otherwise bits 16 to 23 are
        // the byte itself: 0x00410001 gives 0x41, 'A'.
        const unsigned tirage = moteur();
        c = (tirage % 4 == 0) ? speciaux[(tirage >> 8) % sizeof speciaux] : char(tirage >> 16);
    }
    // This needs taille to be at least 1. contenu_quelconque_data relies on the fixed last byte,
    // since it expects a line end to be supplied before the appended section.
    octets.back() = 'x'; // no final line end, whatever the draw
    return octets;
}

// One mebibyte with no line end and no "=". It serves as an oversized value in lecture and as a
// whole file made of a single line in contenu_quelconque.
const QByteArray enorme(1 << 20, 'x');

} // namespace

// Qt Test calls the private slots in the order declared here, with initTestCase before the tests.
// A slot named like a test plus "_data" fills the table, and the test then runs once per row,
// fetching the columns by name.
class TestProfil : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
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
    void profil_illisible_data();
    void profil_illisible();
    void plusieurs_cles_comme_autant_d_ecritures_data();
    void plusieurs_cles_comme_autant_d_ecritures();
    void disque_plein_data();
    void disque_plein();

private:
    // Shared by the tests that need only a scratch file. Each uses its own file name and removes
    // or overwrites what an earlier row left there. Tests that change permissions, mount something
    // or list the folder make their own QTemporaryDir instead.
    QTemporaryDir dossier_;
};

// Runs before any mount is made. A new mount namespace may still share mount events with its
// parent, so the whole tree is marked private; without that, the tmpfs could also appear in the
// rest of the system. Changing the propagation type uses only the target and the flags, hence the
// null arguments.
void TestProfil::initTestCase()
{
    // The tmpfs of the full-disk test stays in a mount namespace of this process.
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0)
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

// The values of a row must follow the order and types of the columns. The column present tells an
// absent file from an empty one, and taille is a buffer size that counts a terminator, so 64
// allows 63 characters.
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
    // Only the trailing blanks go: the two leading spaces of the default are kept, unlike those
    // before a value read from the file.
    QTest::newRow("default loses trailing spaces")
        << true << web << "WEB" << "debug" << "  of f  " << 64 << "  of f";
    QTest::newRow("default is cut too") << true << web << "WEB" << "debug" << "abcdef" << 3 << "ab";
    // A key that is found with nothing after "=" counts as present, so the default must not take
    // over.
    QTest::newRow("key= is empty, not the default")
        << true << QByteArray("[WEB]\r\nsource=\r\n") << "WEB" << "source" << "ICI" << 64 << "";
    QTest::newRow("line without = is no entry")
        << true << QByteArray("[WEB]\r\nsource\r\nsource x\r\n") << "WEB" << "source" << "ICI"
        << 64 << "ICI";
    QTest::newRow("case of section and key ignored")
        << true << QByteArray("[wEb]\r\nSOURCE=x\r\n") << "Web" << "Source" << "d" << 64 << "x";
    // The file holds É (0xC9) in the section and é (0xE9) in the key, while the caller passes the
    // opposite case of each. Folding limited to ASCII would miss both.
    QTest::newRow("Latin-1 letters fold")
        << true << QByteArray("[\xc9T\xc9]\r\ncl\xe9=v\r\n") << QString::fromUtf8("été")
        << QString::fromUtf8("CLÉ") << "d" << 64 << "v";
    // × is 0xD7 and ÷ is 0xF7, the same distance of 0x20 that separates É from é. Folding the
    // whole range by that offset would wrongly make this key match.
    QTest::newRow("multiplication sign is not a letter")
        << true << QByteArray("[a]\r\n\xd7=v\r\n") << "a" << QString::fromUtf8("÷") << "d" << 64
        << "d";
    // Tab, 0x0B and 0x1A count as blanks along with the space. Only the ends are trimmed: the
    // space inside "val ue" stays.
    QTest::newRow("blanks around names and value")
        << true << QByteArray(" \t[ WEB ]\x1a \r\n  source \t=  \t val ue \x0b\r\n") << "WEB"
        << "source" << "d" << 64 << "val ue";
    QTest::newRow("caller's names are trimmed")
        << true << web << " WEB\t" << "\tsource " << "d" << 64 << "ICI";
    // The name runs from the first "[" to the last "]", which gives " a]b " and, once trimmed,
    // "a]b". The text behind it is ignored.
    QTest::newRow("section name ends at the last ]")
        << true << QByteArray("[ a]b ] junk\r\nk=1\r\n") << "a]b" << "k" << "d" << 64 << "1";
    QTest::newRow("[ without ] is an ordinary line")
        << true << QByteArray("[a]\r\n[b=2\r\n") << "a" << "[b" << "d" << 64 << "2";
    // An empty section name does not stand for the lines above the first header, so k=0 is not
    // found and the default comes back.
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
    // The search stops at the header [A], although it names the same section again, so j is not
    // found.
    QTest::newRow("only the first of repeated sections")
        << true << QByteArray("[a]\r\nk=1\r\n[A]\r\nj=2\r\n") << "a" << "j" << "d" << 64 << "d";
    QTest::newRow("double quotes") << true << QByteArray("[a]\r\nk=\"v w\"\r\n") << "a" << "k"
                                   << "d" << 64 << "v w";
    QTest::newRow("single quotes keep inner blanks")
        << true << QByteArray("[a]\r\nk=  ' v '\r\n") << "a" << "k" << "d" << 64 << " v ";
    // The value is ""x"" in the file. Only the outermost pair is removed, which leaves "x" with
    // its own quotes.
    QTest::newRow("doubled quotes lose one pair")
        << true << QByteArray("[a]\r\nk=\"\"x\"\"\r\n") << "a" << "k" << "d" << 64 << "\"x\"";
    QTest::newRow("unmatched quotes stay")
        << true << QByteArray("[a]\r\nk=\"x'\r\n") << "a" << "k" << "d" << 64 << "\"x'";
    // The single character is both first and last, so a test for equal ends is not enough:
    // removing a pair needs at least two characters.
    QTest::newRow("a lone quote stays")
        << true << QByteArray("[a]\r\nk=\"\r\n") << "a" << "k" << "d" << 64 << "\"";
    QTest::newRow("empty quotes") << true << QByteArray("[a]\r\nk=''\r\n") << "a" << "k" << "d"
                                  << 64 << "";
    QTest::newRow("cut to size - 1") << true << QByteArray("[a]\r\nk=val1\r\n") << "a" << "k"
                                     << "d" << 4 << "val";
    // The order matters: removing the quotes and then cutting to 3 gives abc, while cutting first
    // would leave an opening quote followed by ab.
    QTest::newRow("quotes go before the cut")
        << true << QByteArray("[a]\r\nk=\"abcd\"\r\n") << "a" << "k" << "d" << 4 << "abc";
    QTest::newRow("size 1 gives nothing") << true << web << "WEB" << "source" << "d" << 1 << "";
    // Size 0 has no room even for a terminator, so size - 1 would be negative. The result is empty
    // as for size 1, and not the default.
    QTest::newRow("size 0 gives nothing") << true << web << "WEB" << "source" << "d" << 0 << "";
    QTest::newRow("CR-only line ends")
        << true << QByteArray("[a]\rk=1\rj=2\r") << "a" << "j" << "d" << 64 << "2";
    QTest::newRow("LF-only line ends, no final end")
        << true << QByteArray("[a]\nk=1\nj=2") << "a" << "j" << "d" << 64 << "2";
    // QByteArrayLiteral takes its length from the literal. The plain constructor would stop at the
    // NUL, and the bytes behind it would never reach the file.
    QTest::newRow("value up to a NUL byte")
        << true << QByteArrayLiteral("[a]\r\nk=ab\0cd\r\n") << "a" << "k" << "d" << 64 << "ab";
    // Without a BOM each byte is one character, even where the bytes would form valid UTF-8: C3 A9
    // FF reads as three characters. The next row has the same C3 A9 behind a BOM, where it reads
    // as é.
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
    // Rows share one path, so the file of the row before must go first, or a row with present
    // false would read it.
    QFile::remove(chemin);
    if (present)
        QVERIFY(ecrit(chemin, octets));
    QCOMPARE(lit_profil(section, cle, defaut, taille, chemin), attendu);
}

// avant is the file before the write and apres is the exact result. Line ends are part of what is
// compared, so the rows mix CR, LF and CRLF on purpose.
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
    // A comment counts as a non-blank line, so the key goes behind "; note". The line holding two
    // spaces counts as blank and ends up below the new key, unchanged.
    QTest::newRow("new key after the section's last non-blank line")
        << true << QByteArray("[a]\r\nx=1\r\n\r\n; note\r\n  \r\n\r\n[b]\r\ny=2\r\n") << "a" << "k"
        << "v" << QByteArray("[a]\r\nx=1\r\n\r\n; note\r\nk=v\r\n  \r\n\r\n[b]\r\ny=2\r\n");
    // With no line to follow, the key goes straight after the header. An added line ends in CRLF
    // even where the rest of the file uses LF.
    QTest::newRow("new key in a section holding only blank lines")
        << true << QByteArray("[a]\n\n\n[b]\n") << "a" << "k" << "v"
        << QByteArray("[a]\nk=v\r\n\n\n[b]\n");
    QTest::newRow("new key in the first of repeated sections")
        << true << QByteArray("[a]\r\nx=1\r\n[A]\r\ny=2\r\n") << "A" << "k" << "v"
        << QByteArray("[a]\r\nx=1\r\nk=v\r\n[A]\r\ny=2\r\n");
    // The unfinished last line is given a CRLF first; otherwise the key would be glued to it as
    // x=1k=v.
    QTest::newRow("new key after a last line without end")
        << true << QByteArray("[a]\nx=1") << "a" << "k" << "v"
        << QByteArray("[a]\nx=1\r\nk=v\r\n");
    QTest::newRow("new section after a last line without end")
        << true << QByteArray("[a]\nx=1") << "b" << "k" << "v"
        << QByteArray("[a]\nx=1\r\n[b]\r\nk=v\r\n");
    // A lone CR already ends the line, so no further line end is put before the new header.
    QTest::newRow("new section after a CR-only end")
        << true << QByteArray("[a]\rx=1\r") << "b" << "k" << "v"
        << QByteArray("[a]\rx=1\r[b]\r\nk=v\r\n");
    QTest::newRow("new section after blank lines keeps them")
        << true << QByteArray("[a]\r\nx=1\r\n\r\n\r\n") << "b" << "k" << "v"
        << QByteArray("[a]\r\nx=1\r\n\r\n\r\n[b]\r\nk=v\r\n");
    // The replaced line is rebuilt as key, "=" and value: the blanks around them go, while the
    // key's spelling and the line's own end stay. The other lines keep their CR and LF ends and
    // their inner blanks.
    QTest::newRow("replacing keeps the other lines and their ends")
        << true << QByteArray("[a]\rx=1\n  K \t= old  \r\ny = 2\r;c\n") << "a" << "k" << "new"
        << QByteArray("[a]\rx=1\nK=new\r\ny = 2\r;c\n");
    QTest::newRow("replacing keeps the key's spelling")
        << true << QByteArray("[WEB]\r\nPort_Ecoute=1\r\n") << "web" << "PORT_ECOUTE" << "8015"
        << QByteArray("[WEB]\r\nPort_Ecoute=8015\r\n");
    QTest::newRow("replacing the first of repeated keys")
        << true << QByteArray("[a]\r\nk=1\r\nk=2\r\n") << "a" << "k" << "3"
        << QByteArray("[a]\r\nk=3\r\nk=2\r\n");
    // Replacing adds no line end where the old line had none, unlike adding a key, which ends its
    // line with CRLF.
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
    // Blanks are written untouched, but reading trims them: this value would read back as "8080
    // abc" unless the caller put quotes around it.
    QTest::newRow("value written as given")
        << true << QByteArray("[a]\r\n") << "a" << "k" << " 8080 abc "
        << QByteArray("[a]\r\nk= 8080 abc \r\n");
    QTest::newRow("caller's names are trimmed")
        << false << QByteArray() << " a " << "\tk " << "v" << QByteArray("[a]\r\nk=v\r\n");
    // é and ÿ fit in one byte, E9 and FF. The euro sign, U+20AC, does not and becomes "?", yet the
    // write still reports success.
    QTest::newRow("Latin-1 on disk, ? above U+00FF")
        << false << QByteArray() << QString::fromUtf8("é") << "k" << QString::fromUtf8("ÿ€")
        << QByteArray("[\xe9]\r\nk=\xff?\r\n");
    QTest::newRow("a file with a BOM stays UTF-8")
        << true << QByteArray("\xef\xbb\xbf[a]\r\nk=1\r\n") << "a" << "k" << QString::fromUtf8("é")
        << QByteArray("\xef\xbb\xbf[a]\r\nk=\xc3\xa9\r\n");
    // The literal form again keeps the embedded NUL bytes, here in both the input and the expected
    // result.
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
    // Section and key are given in another case than the file's. The write must find key2 in
    // [App1], although [App2] now follows it, and keep its spelling.
    QVERIFY(ecrit_profil("app1", "KEY2", "autre", chemin));
    QCOMPARE(contenu(chemin), QByteArray("[App1]\r\nkey1=string1\r\nkey2=autre\r\nkey3=string3\r\n"
                                         "[App2]\r\nkey4=string4\r\n"));
    QCOMPARE(lit_profil("APP2", "key4", "", 64, chemin), QStringLiteral("string4"));
    QCOMPARE(lit_profil("App1", "key2", "", 64, chemin), QStringLiteral("autre"));
    // key1 exists only in [App1], so asking for it in [App2] must give the default.
    QCOMPARE(lit_profil("App2", "key1", "absent", 64, chemin), QStringLiteral("absent"));
}

void TestProfil::contenu_quelconque_data()
{
    QTest::addColumn<QByteArray>("octets");
    // The appended text begins with CRLF when the last line of the content is unfinished, and with
    // the header otherwise.
    QTest::addColumn<QByteArray>("ajout"); // what a write of a new section appends

    const QByteArray section = "[absente]\r\nk=v\r\n";
    QTest::newRow("random bytes") << octets_au_hasard(1 << 16) << "\r\n" + section;
    QTest::newRow("one huge line without end") << enorme << "\r\n" + section;
    // NUL is not a line end, so these bytes form one unfinished line and the CRLF is expected.
    QTest::newRow("NUL bytes only") << QByteArray(4096, '\0') << "\r\n" + section;
    QTest::newRow("line ends only") << QByteArray("\r\r\n\n\n\r").repeated(1000) << section;
    // The mark alone holds no line to finish, so the header follows it directly.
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
    // Empty names may or may not match something in such bytes, for example "[]", so the result is
    // not compared. The call only has to return.
    lit_profil("", "", "d", 64, chemin);
    QVERIFY(ecrit_profil("absente", "k", "v", chemin));
    QCOMPARE(contenu(chemin), octets + ajout);
    // Reading back shows that the added header is recognised as a line of its own, whatever bytes
    // stand before it.
    QCOMPARE(lit_profil("absente", "k", "d", 64, chemin), QStringLiteral("v"));
}

void TestProfil::ecriture_refusee_data()
{
    QTest::addColumn<QString>("cas");
    QTest::addColumn<int>("erreur"); // the errno that the reason gives in words
    QTest::newRow("missing folder") << "dossier absent" << ENOENT;
    QTest::newRow("path is a folder") << "chemin dossier" << EISDIR;
    QTest::newRow("read-only folder") << "dossier protege" << EACCES;
    QTest::newRow("read-only file") << "fichier protege" << EACCES;
}

// A write that cannot be done returns false, says why, and leaves the folder as it was.
void TestProfil::ecriture_refusee()
{
    QFETCH(QString, cas);
    QFETCH(int, erreur);
    // Both cases that rest on permission bits end in "protege". Root passes over such bits, so
    // there the write would succeed and the row would fail.
    if (cas.endsWith(QStringLiteral("protege")) && ::geteuid() == 0)
        QSKIP("permissions do not bind the superuser");

    QTemporaryDir racine;
    QVERIFY(racine.isValid());
    // The write is aimed at a subfolder, so its mode can be changed and its entries listed without
    // touching the temporary folder itself.
    const QString dossier = racine.filePath(QStringLiteral("d"));
    QVERIFY(QDir().mkdir(dossier));
    QString chemin = dossier + QStringLiteral("/torvane.ini");
    const QByteArray ancien = "[WEB]\r\nsource=ICI\r\n";
    QVERIFY(ecrit(chemin, ancien));
    // The first two cases only redirect the path, and torvane.ini stays as a witness. A 0555
    // folder refuses new entries and renames. A 0444 file stands in a writable folder, where a
    // rename alone would succeed, so the refusal has to come from the file's own mode.
    if (cas == QStringLiteral("dossier absent"))
        chemin = dossier + QStringLiteral("/absent/torvane.ini");
    else if (cas == QStringLiteral("chemin dossier"))
        chemin = dossier;
    else if (cas == QStringLiteral("dossier protege"))
        QVERIFY(::chmod(QFile::encodeName(dossier).constData(), 0555) == 0);
    else
        QVERIFY(::chmod(QFile::encodeName(chemin).constData(), 0444) == 0);

    QString raison;
    // The result is kept and checked only after the folder's mode is restored. QVERIFY returns
    // from the function on failure, and a folder left at 0555 could not be emptied when racine is
    // destroyed.
    const bool resultat = ecrit_profil("WEB", "source", "autre", chemin, &raison);
    ::chmod(QFile::encodeName(dossier).constData(), 0755);
    QVERIFY(!resultat);
    QCOMPARE(raison, raison_systeme(erreur));
    // A single entry means that no temporary file is left and, for the path below "absent", that
    // the folder was not created on the way.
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
    // The mode is set explicitly to 0640 so that it differs from the 0644 a new file gets under
    // the common umask 022, and a lost mode shows.
    QVERIFY(::chmod(QFile::encodeName(cible).constData(), 0640) == 0);
    QVERIFY(QFile::link(cible, lien));

    QVERIFY(ecrit_profil("WEB", "source", "LA", lien));
    // The second write goes through the link again and adds a key where the first replaced one, so
    // both ways of changing the file are covered.
    QVERIFY(ecrit_profil("WEB", "port_ecoute", "8015", lien));
    QVERIFY(QFileInfo(lien).isSymLink());
    QCOMPARE(contenu(cible), QByteArray("[WEB]\r\nsource=LA\r\nport_ecoute=8015\r\n"));
    struct stat etat {};
    QVERIFY(::stat(QFile::encodeName(cible).constData(), &etat) == 0);
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, which
    // st_mode also carries.
    QCOMPARE(etat.st_mode & 07777, mode_t(0640));
    QCOMPARE(entrees(racine.path()),
             (QStringList{QStringLiteral("reel.ini"), QStringLiteral("torvane.ini")}));
}

void TestProfil::profil_illisible_data()
{
    QTest::addColumn<QString>("cas");
    QTest::addColumn<QString>("raison"); // empty: readable, or nothing there
    QTest::newRow("regular file") << "fichier" << QString();
    QTest::newRow("nothing there") << "absent" << QString();
    QTest::newRow("empty file") << "vide" << QString();
    QTest::newRow("a folder") << "dossier" << raison_systeme(EISDIR);
    // Opening a pipe for reading normally blocks until a writer comes, so a check that simply
    // opened the path would hang here instead of failing.
    QTest::newRow("a named pipe") << "tube"
                                  << QStringLiteral("ce n'est pas un fichier ordinaire (tube, socket ou périphérique)");
    // The name exists although its target does not, so this differs from "nothing there", which
    // gives an empty reason.
    QTest::newRow("link that leads nowhere") << "lien mort" << QStringLiteral("lien symbolique vers un fichier absent");
    QTest::newRow("link to a readable file") << "lien" << QString();
    QTest::newRow("through a file") << "sous un fichier" << raison_systeme(ENOTDIR);
    QTest::newRow("no read permission") << "sans droit" << raison_systeme(EACCES);
}

// A file that stands under the name but cannot be read says why; a missing one does
// not count as unreadable. Nothing is touched.
void TestProfil::profil_illisible()
{
    QFETCH(QString, cas);
    QFETCH(QString, raison);
    if (cas == QLatin1String("sans droit") && ::geteuid() == 0)
        QSKIP("permissions do not bind the superuser");
    QTemporaryDir racine;
    QString chemin = racine.filePath(QStringLiteral("torvane.ini"));
    // Taken before the "sous un fichier" case lengthens chemin, so it names the entry directly
    // inside racine.
    const QByteArray nom = QFile::encodeName(chemin);
    const QByteArray octets = "[WEB]\r\nsource=ICI\r\n";
    if (cas == QLatin1String("fichier") || cas == QLatin1String("sans droit") || cas == QLatin1String("sous un fichier"))
        QVERIFY(ecrit(chemin, octets));
    if (cas == QLatin1String("vide"))
        QVERIFY(ecrit(chemin, {}));
    if (cas == QLatin1String("dossier"))
        QVERIFY(QDir().mkdir(chemin));
    if (cas == QLatin1String("tube"))
        QCOMPARE(::mkfifo(nom.constData(), 0600), 0);
    if (cas == QLatin1String("lien mort"))
        QVERIFY(QFile::link(racine.filePath(QStringLiteral("absent.ini")), chemin));
    if (cas == QLatin1String("lien")) {
        QVERIFY(ecrit(racine.filePath(QStringLiteral("reel.ini")), octets));
        QVERIFY(QFile::link(racine.filePath(QStringLiteral("reel.ini")), chemin));
    }
    if (cas == QLatin1String("sans droit"))
        QCOMPARE(::chmod(nom.constData(), 0), 0);
    // The regular file written above is now used as a folder in the path, which the system reports
    // as ENOTDIR and not as a plain absence.
    if (cas == QLatin1String("sous un fichier"))
        chemin += QStringLiteral("/torvane.ini");
    const QStringList avant = entrees(racine.path());
    // The leading :: is needed: inside the class the plain name finds this test slot, which hides
    // the free function.
    QCOMPARE(::profil_illisible(chemin), raison);
    QCOMPARE(entrees(racine.path()), avant);
}

void TestProfil::plusieurs_cles_comme_autant_d_ecritures_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("avant");
    QTest::newRow("new file") << false << QByteArray();
    QTest::newRow("empty file") << true << QByteArray();
    QTest::newRow("keys and other sections") << true
                                              << QByteArray("; tete\r\n[WEB]\r\nport_ecoute=9000\r\n\r\n[b]\ny=2\n");
    // The keys must go to the first [web] section. Its source=a is replaced while source=b stays,
    // and the added lines end in CRLF among lines that end in CR.
    QTest::newRow("repeated sections, CR-only ends") << true << QByteArray("[web]\rsource=a\r[WEB]\rsource=b\r");
    QTest::newRow("a BOM") << true << QByteArray("\xef\xbb\xbf[WEB]\r\nsource=x");
    QTest::newRow("last line without end") << true << QByteArray("[autre]\r\nk=1");
}

// Keys written by one write get the bytes that as many writes would give, in order:
// a key added by the first is replaced by a later one of the same name.
void TestProfil::plusieurs_cles_comme_autant_d_ecritures()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, avant);
    // The fourth pair names source again, with blanks and in another case. Starting from no file,
    // the first pair adds source=ICI and the fourth turns it into source=LA on the same line, so
    // source stays the first key.
    const QList<std::pair<QString, QString>> cles = {
        {"source", "ICI"}, {"port_ecoute", "8015"}, {"formule secrete", QString::fromUtf8("1+2é")},
        {" SOURCE ", "LA"}, {"repertoire commande", "/x/"}};
    QTemporaryDir racine;
    const QString un_a_un = racine.filePath(QStringLiteral("un.ini"));
    const QString ensemble = racine.filePath(QStringLiteral("ensemble.ini"));
    if (present) {
        QVERIFY(ecrit(un_a_un, avant));
        QVERIFY(ecrit(ensemble, avant));
    }
    for (const auto &[cle, valeur] : cles)
        QVERIFY(ecrit_profil(" WEB", cle, valeur, un_a_un));
    // A text that no success should produce: if it is still there after the call, a successful
    // write leaves the caller's reason untouched.
    QString raison = QStringLiteral("inchangée");
    QVERIFY(ecrit_profil_cles(" WEB", cles, ensemble, &raison));
    // The two files are compared with each other and not with fixed bytes. What a single write
    // gives is settled by ecriture.
    QCOMPARE(contenu(ensemble), contenu(un_a_un));
    QCOMPARE(raison, QStringLiteral("inchangée"));
    // With no keys the call succeeds and does nothing: neither a file nor a bare [WEB] header is
    // created.
    QVERIFY(ecrit_profil_cles("WEB", {}, racine.filePath(QStringLiteral("rien.ini"))));
    QVERIFY(!QFile::exists(racine.filePath(QStringLiteral("rien.ini"))));
}

void TestProfil::disque_plein_data()
{
    QTest::addColumn<bool>("second_nom");  // a hard link: written in place
    QTest::addColumn<int>("taille");       // of the file before the write
    QTest::addColumn<int>("ajout");        // bytes that the write adds to it
    QTest::addColumn<bool>("reussi");
    // tmpfs counts whole pages of 4096 bytes: a file that stays within its pages
    // needs no room, a file that goes past its last page needs one more.
    QTest::newRow("in place, grows past its page") << true << 4000 << 200 << false;
    // From 5000 to 25000 bytes the file goes from 2 pages to 7, so the write could run out of room
    // after part of it was done.
    QTest::newRow("in place, grows by pages") << true << 5000 << 20000 << false;
    QTest::newRow("in place, grows within its page") << true << 3000 << 200 << true;
    QTest::newRow("in place, shrinks") << true << 6000 << -3000 << true;
    // The old file stays until the rename, so the new one needs pages of its own. That is why even
    // the row that goes from 2 pages to 1 is refused.
    QTest::newRow("renamed, a new file needs room") << false << 3000 << 200 << false;
    QTest::newRow("renamed, even to shrink") << false << 6000 << -3000 << false;
}

// On a full disk a write either fits or leaves every byte of the file, under each of
// its names, as it was, with nothing beside it, and says why.
void TestProfil::disque_plein()
{
    QFETCH(bool, second_nom);
    QFETCH(int, taille);
    QFETCH(int, ajout);
    QFETCH(bool, reussi);
    if (::geteuid() != 0)
        QSKIP("needs root: the folder is a tmpfs mounted by the test");
    QTemporaryDir racine;
    // Locals are destroyed in reverse order, so montage goes before racine, the folder it is
    // mounted on.
    Montage montage(racine.path());
    // 256k is 64 pages, enough for the largest file here. A refusal therefore comes from the
    // filling done below and not from the size of the mount.
    const QString refus = montage.monte("256k");
    if (!refus.isEmpty())
        QSKIP(qPrintable(refus));
    const QString chemin = racine.filePath(QStringLiteral("torvane.ini"));
    const QString autre = racine.filePath(QStringLiteral("autre_nom.ini"));
    // "[WEB]\r\nsource=" and the value's line end: 16 bytes around the value.
    const QByteArray avant = "[WEB]\r\nsource=" + QByteArray(taille - 16, 'a') + "\r\n";
    QVERIFY(ecrit(chemin, avant));
    if (second_nom)
        QCOMPARE(::link(QFile::encodeName(chemin).constData(), QFile::encodeName(autre).constData()), 0);
    // The file and its second name must exist before the room is used up. The list of entries is
    // taken afterwards, so it includes plein.bin.
    QVERIFY(remplit(racine.filePath(QStringLiteral("plein.bin"))));
    const QStringList presents = entrees(racine.path());
    struct stat avant_etat {};
    QCOMPARE(::stat(QFile::encodeName(chemin).constData(), &avant_etat), 0);

    // For 4000 and 200 this is 4184 characters, 4200 bytes with the 16 around them. The letter
    // differs from the old value's, so a partly overwritten file cannot pass for the old one.
    const QString valeur(taille - 16 + ajout, u'b');
    QString raison;
    QCOMPARE(ecrit_profil("WEB", "source", valeur, chemin, &raison), reussi);
    const QByteArray attendu = reussi ? "[WEB]\r\nsource=" + valeur.toLatin1() + "\r\n" : avant;
    QCOMPARE(contenu(chemin), attendu);
    // Both names must show the new bytes. Renaming a new file over one name would leave the other
    // with the old content.
    if (second_nom)
        QCOMPARE(contenu(autre), attendu);
    QCOMPARE(entrees(racine.path()), presents);
    // After a successful write, the time and size may change, so the remaining checks apply to
    // refusals only.
    if (reussi)
        return;
    QCOMPARE(raison, raison_systeme(ENOSPC));
    // Refused before a byte changed: not even for a moment was the file another.
    struct stat apres_etat {};
    QCOMPARE(::stat(QFile::encodeName(chemin).constData(), &apres_etat), 0);
    // Equal bytes alone would not reveal a write that was begun and then undone. Such a write
    // would move the modification time, which is why seconds and nanoseconds are both compared.
    QCOMPARE(apres_etat.st_mtim.tv_nsec, avant_etat.st_mtim.tv_nsec);
    QCOMPARE(apres_etat.st_mtim.tv_sec, avant_etat.st_mtim.tv_sec);
    QCOMPARE(apres_etat.st_size, avant_etat.st_size);
}

// The class with Q_OBJECT is defined in a .cpp, so the moc output has to be included here, after
// the class. Without it the meta-object code would be undefined at link time.
TORVANE_TEST_MAIN(TestProfil)
#include "tst_profil.moc"
