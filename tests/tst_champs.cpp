// Field-wise reading: the joining rule on bytes, and whole files read from disk.
#include "support/principal.h"
#include "http/champs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Checks how text is cut into fields and glued back together without its separators, first on
// bytes in memory, then on files. The row tests fix the rule: commas and line ends separate,
// spaces before a field are skipped, and a quote that opens a field protects what follows up to
// the closing quote. The file tests use this helper to write their input, then expect
// lit_par_champs to give the same result as champs_joints, and an empty buffer when the file
// cannot be read.
bool ecrit(const QString &chemin, const QByteArray &octets)
{
    QFile fichier(chemin);
    return fichier.open(QIODevice::WriteOnly) && fichier.write(octets) == octets.size();
}

// A few hundred kilobytes mixing every kind of field and line end.
QByteArray gros_texte()
{
    // Each piece ends with a separator, so the next one starts a new field whatever the order.
    const QByteArray motifs[] = {
        "  <p>ligne, avec une virgule</p>\r\n", "\"cite, ici\r\n et la\" reste,", "a\"b\"c\n",
        "\t tab\r", "\"\",,\r\n\r\n", "fin \xe9\xff,  x\n",
    };
    QByteArray texte;
    for (int i = 0; i < 20000; ++i)
        texte += motifs[(i * 7 + i / 3) % 6];
    // The last piece added is number 1, which ends with a comma. This tail therefore opens a
    // quoted field that never closes, and its own comma is kept.
    return texte + "\"sans fin, ni quote";
}

} // namespace

class TestChamps : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void champs_joints_data();
    void champs_joints();
    void lit_par_champs_data();
    void lit_par_champs();
    void lit_par_champs_egale_champs_joints();
    void lit_par_champs_sans_droit();
};

void TestChamps::champs_joints_data()
{
    QTest::addColumn<QByteArray>("entree");
    QTest::addColumn<QByteArray>("attendu");

    QTest::newRow("three one-letter lines") << QByteArray("a\r\nb\r\nc\r\n") << QByteArray("abc");
    QTest::newRow("comma with and without blank") << QByteArray("un, deux,trois\r\n") << QByteArray("undeuxtrois");
    QTest::newRow("leading blanks dropped, inner blanks kept")
        << QByteArray("    <p>du  texte</p>\r\n  fin") << QByteArray("<p>du  texte</p>fin");
    QTest::newRow("trailing blanks kept") << QByteArray("a  ,b  \r\nc") << QByteArray("a  b  c");
    // A tab counts as text, so it also stops the skipping: the space after it in the second field
    // survives.
    QTest::newRow("tabs not skipped") << QByteArray("\ta,\t b") << QByteArray("\ta\t b");
    QTest::newRow("quoted field keeps commas and line ends")
        << QByteArray("\"a, b\r\nc\",d") << QByteArray("a, b\r\ncd");
    // Spaces are skipped before the test for an opening quote, so the quote still opens the field
    // here.
    QTest::newRow("quoted field after spaces") << QByteArray("x,   \"a,b\"") << QByteArray("xa,b");
    // A quote opens a quoted field at the start of a field and nowhere else; HTML attributes pass
    // through unchanged.
    QTest::newRow("quote in the middle of an unquoted field")
        << QByteArray("<a href=\"x.htm\">lien</a>") << QByteArray("<a href=\"x.htm\">lien</a>");
    // After the closing quote, the rest of the line is dropped, as " et la suite" is here.
    QTest::newRow("line beginning with a quoted word")
        << QByteArray("\"Bonjour\" et la suite\r\nligne") << QByteArray("Bonjourligne");
    QTest::newRow("text after closing quote dropped to the comma")
        << QByteArray("\"ab\"cd,e") << QByteArray("abe");
    // The quote inside the dropped text does not open a new field: the comma after d still ends
    // it, and e" is then an unquoted field.
    QTest::newRow("dropped text holding a quote") << QByteArray("\"ab\"c\"d,e\"") << QByteArray("abe\"");
    QTest::newRow("closing quote then CR LF") << QByteArray("\"ab\"\r\n  c") << QByteArray("abc");
    QTest::newRow("empty quoted field") << QByteArray("\"\"x,y") << QByteArray("y");
    QTest::newRow("unterminated quote runs to the end")
        << QByteArray("x,\"ab,c\r\n d") << QByteArray("xab,c\r\n d");
    // The quote opens a field that ends at once, which gives nothing.
    QTest::newRow("lone quote") << QByteArray("\"") << QByteArray("");
    QTest::newRow("empty input") << QByteArray() << QByteArray();
    QTest::newRow("spaces only") << QByteArray("    ") << QByteArray();
    QTest::newRow("CR-only line ends") << QByteArray("a\r  b\rc\r") << QByteArray("abc");
    QTest::newRow("LF-only line ends") << QByteArray("a\n  b\nc\n") << QByteArray("abc");
    // LF and CR each end a field, so this order produces an extra empty field that adds nothing.
    QTest::newRow("LF CR line ends") << QByteArray("a\n\r b") << QByteArray("ab");
    QTest::newRow("empty lines and commas in a row")
        << QByteArray("a\r\n\r\n\r\n,,, ,b\n\n") << QByteArray("ab");
    QTest::newRow("bytes above 127 unchanged")
        << QByteArray("caf\xe9, \xff\x80") << QByteArray("caf\xe9\xff\x80");
    // The field starts with <, so the quotes around the attribute protect nothing, and the comma
    // and the space after it are lost.
    QTest::newRow("page with a comma in an attribute")
        << QByteArray("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n")
        << QByteArray("<meta name=\"viewport\" content=\"width=device-widthinitial-scale=1\">");
    // The lengths are given because the constructor would otherwise stop at the zero byte.
    QTest::newRow("zero byte is an ordinary character")
        << QByteArray("a\0b,c", 5) << QByteArray("a\0bc", 4);
}

void TestChamps::champs_joints()
{
    QFETCH(QByteArray, entree);
    QFETCH(QByteArray, attendu);
    QCOMPARE(::champs_joints(entree), attendu);
}

void TestChamps::lit_par_champs_data()
{
    QTest::addColumn<QString>("genre"); // "fichier", "absent" or "dossier"
    QTest::addColumn<QByteArray>("octets");
    QTest::addColumn<bool>("lu");
    QTest::addColumn<QByteArray>("attendu");

    QTest::newRow("ordinary file")
        << "fichier" << QByteArray("  <html>\r\n<p>un, deux</p>\r\n</html>\r\n") << true
        << QByteArray("<html><p>undeux</p></html>");
    QTest::newRow("empty file") << "fichier" << QByteArray() << true << QByteArray();
    QTest::newRow("missing file") << "absent" << QByteArray() << false << QByteArray();
    // The path exists but is a folder, so reading must fail just as for a missing file.
    QTest::newRow("a folder") << "dossier" << QByteArray() << false << QByteArray();
}

void TestChamps::lit_par_champs()
{
    QFETCH(QString, genre);
    QFETCH(QByteArray, octets);
    QFETCH(bool, lu);
    QFETCH(QByteArray, attendu);

    QTemporaryDir dossier;
    QVERIFY(dossier.isValid());
    // The same path serves all three kinds; for "absent" nothing is created there.
    const QString chemin = dossier.filePath(QStringLiteral("page.htm"));
    if (genre == QStringLiteral("fichier"))
        QVERIFY(ecrit(chemin, octets));
    else if (genre == QStringLiteral("dossier"))
        QVERIFY(QDir(dossier.path()).mkdir(QStringLiteral("page.htm")));

    // Old content in the buffer shows that it is replaced on success and emptied on failure, not
    // appended to or left alone.
    QByteArray contenu("reste d'avant");
    QCOMPARE(::lit_par_champs(chemin, contenu), lu);
    QCOMPARE(contenu, attendu);
}

// The file is joined in the buffer it was read into; the result must not differ.
void TestChamps::lit_par_champs_egale_champs_joints()
{
    QTemporaryDir dossier;
    QVERIFY(dossier.isValid());
    const QString chemin = dossier.filePath(QStringLiteral("gros.htm"));
    const QByteArray texte = gros_texte();
    QVERIFY(ecrit(chemin, texte));

    QByteArray contenu;
    QVERIFY(::lit_par_champs(chemin, contenu));
    QCOMPARE(contenu, ::champs_joints(texte));
    // Guards against a comparison that proves nothing: separators must really have been removed
    // from this text.
    QVERIFY(contenu.size() < texte.size());
}

void TestChamps::lit_par_champs_sans_droit()
{
    // The superuser can read a file whatever its mode, so the refusal expected below would not
    // happen.
    if (geteuid() == 0)
        QSKIP("permissions do not hold for the superuser");
    QTemporaryDir dossier;
    QVERIFY(dossier.isValid());
    const QString chemin = dossier.filePath(QStringLiteral("ferme.htm"));
    QVERIFY(ecrit(chemin, "secret"));
    // The file is written first, then loses its read permission. It still exists, so the failure
    // comes from the refused access and not from a missing file.
    QVERIFY(QFile::setPermissions(chemin, QFileDevice::WriteOwner));

    QByteArray contenu("reste d'avant");
    QVERIFY(!::lit_par_champs(chemin, contenu));
    // A refused read empties the buffer, as a missing file does.
    QCOMPARE(contenu, QByteArray());
}

TORVANE_TEST_MAIN(TestChamps)
#include "tst_champs.moc"
