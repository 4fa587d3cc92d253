// Taking apart requests: words, page names of the target and of the Referer line, form fields.
#include "support/principal.h"
#include "http/analyse.h"

#include <QStringList>
#include <QTest>

namespace {

// Feeds tables of raw request texts to the parsing functions and compares what they extract, with
// no server or socket involved. The tables go from the outside of a request inwards: its words,
// the page named by its target or Referer line, the device and code of the form and their
// decoding, then whether more bytes must be awaited, whether an address is the site's root, and
// which client address a proxy passed on. Many rows sit on either side of a limit, so a changed
// bound shows up as one named row.
const QString entete_post = QStringLiteral(
    "POST /domotique.htm HTTP/1.1\r\nHost: 127.0.0.1:8015\r\n"
    "Referer: http://127.0.0.1:8015/domotique.htm\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\n\r\n");

QString repete(const QString &motif, qsizetype fois)
{
    return motif.repeated(fois);
}

} // namespace

// Each test is a slot named like the function it checks, so the bodies call that function with
// `::`; without it the name would mean the slot itself.
class TestAnalyse : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each `_data` slot fills the table of the test declared just after it. Qt Test reports a
    // failure under the row's name, so names must stay distinct within a table.
    void decoupe_mots_data();
    void decoupe_mots();
    void nom_page_data();
    void nom_page();
    void page_referente_data();
    void page_referente();
    void lit_champs_data();
    void lit_champs();
    void decode_formulaire_data();
    void decode_formulaire();
    void demande_incomplete_data();
    void demande_incomplete();
    void racine_data();
    void racine();
    void adresse_transmise_data();
    void adresse_transmise();
};

// Spaces are trimmed at both ends, then each remaining space ends a word. A last word with no
// space after it is not returned, and missing words are empty.
void TestAnalyse::decoupe_mots_data()
{
    QTest::addColumn<QString>("texte");
    QTest::addColumn<bool>("accepte");
    QTest::addColumn<QStringList>("mots"); // words 1 to 6

    const QString x = QStringLiteral("x");
    // Only the space separates: a line break stays inside its word, so word 3 runs from the
    // protocol to the name of the first header.
    QTest::newRow("ordinary request")
        << QStringLiteral("GET /journal.htm HTTP/1.1\r\nHost: 127.0.0.1:8015\r\nAccept: */*\r\n\r\n") << true
        << QStringList{"GET", "/journal.htm", "HTTP/1.1\r\nHost:", "127.0.0.1:8015\r\nAccept:", "", ""};
    // No space follows the target, so it is left out; trailing spaces do not help, as the next row
    // shows, since they are trimmed first.
    QTest::newRow("target not ended by a space")
        << QStringLiteral("GET /journal.htm") << true << QStringList{"GET", "", "", "", "", ""};
    QTest::newRow("trailing spaces are trimmed, not separators")
        << QStringLiteral("GET /journal.htm   ") << true << QStringList{"GET", "", "", "", "", ""};
    // The second space ends an empty word 2 and pushes the target to word 3. The protocol is not
    // ended by a space and is left out.
    QTest::newRow("two spaces give an empty word")
        << QStringLiteral("GET  /a.htm HTTP/1.0\r\n\r\n") << true
        << QStringList{"GET", "", "/a.htm", "", "", ""};
    QTest::newRow("leading spaces removed")
        << QStringLiteral("   GET /a.htm HTTP/1.0") << true << QStringList{"GET", "/a.htm", "", "", "", ""};
    QTest::newRow("leading CR LF kept")
        << QStringLiteral("\r\nGET /a.htm HTTP/1.0") << true
        << QStringList{"\r\nGET", "/a.htm", "", "", "", ""};
    QTest::newRow("tabs neither trimmed nor separators")
        << QStringLiteral("\tGET\t/a.htm HTTP/1.0\t ") << true
        << QStringList{"\tGET\t/a.htm", "", "", "", "", ""};
    QTest::newRow("more than six spaces keep six words")
        << QStringLiteral("a b c d e f g h i") << true << QStringList{"a", "b", "c", "d", "e", "f"};
    // Seven spaces in a row give six empty words, numbers 2 to 7. The "x" would be the eighth,
    // beyond the six that are kept.
    QTest::newRow("run of seven spaces")
        << QStringLiteral("GET       x y") << true << QStringList{"GET", "", "", "", "", ""};
    QTest::newRow("empty text") << QString() << true << QStringList{"", "", "", "", "", ""};
    QTest::newRow("spaces only") << QStringLiteral("     ") << true << QStringList{"", "", "", "", "", ""};

    // "GET " + x... + " y": 4 + run + 2 characters.
    const QString run_max = repete(x, 32766 - 6);
    // 4 + 32760 + 2 = 32766 characters, the longest text accepted. One more "x" in the next row
    // makes it refused, with all the words empty.
    QTest::newRow("32766 characters after trimming")
        << (QStringLiteral("GET ") + run_max + QStringLiteral(" y")) << true
        << QStringList{"GET", run_max, "", "", "", ""};
    QTest::newRow("32767 characters after trimming")
        << (QStringLiteral("GET ") + run_max + QStringLiteral("x y")) << false
        << QStringList{"", "", "", "", "", ""};
    // The 80 outer spaces do not count: the limit applies to the trimmed text.
    QTest::newRow("32766 characters between many spaces")
        << (repete(QStringLiteral(" "), 40) + QStringLiteral("GET ") + run_max + QStringLiteral(" y")
            + repete(QStringLiteral(" "), 40))
        << true << QStringList{"GET", run_max, "", "", "", ""};
    QTest::newRow("40000 characters") << repete(QStringLiteral("GET "), 10000) << false
                                      << QStringList{"", "", "", "", "", ""};
}

void TestAnalyse::decoupe_mots()
{
    QFETCH(QString, texte);
    QFETCH(bool, accepte);
    QFETCH(QStringList, mots);

    std::array<QString, 7> resultat;
    // Old values are put in every entry first, so a word that is not written shows up, also when
    // the text is refused. Words are numbered from 1, and entry 0 must come back empty.
    resultat.fill(QStringLiteral("ancien"));
    QCOMPARE(::decoupe_mots(texte, resultat), accepte);
    QCOMPARE(resultat[0], QString());
    for (int i = 1; i <= 6; ++i)
        QCOMPARE(resultat[i], mots.at(i - 1));
}

// Only the first 24 characters of the target count. The name follows the last "/" that is not the
// final character, and if just one character follows that "/", the result is "t_err".
void TestAnalyse::nom_page_data()
{
    QTest::addColumn<QString>("cible");
    QTest::addColumn<QString>("attendu");

    QTest::newRow("command page") << "/domotique.htm" << "domotique.htm";
    QTest::newRow("folders dropped") << "/rep/sous/journal.htm" << "journal.htm";
    QTest::newRow("query string kept") << "/domotique.htm?a=1#f" << "domotique.htm?a=1#f";
    QTest::newRow("slash and two characters") << "/ab" << "ab";
    // A name needs at least two characters, so "/ab" gives "ab" while "/a" is an error.
    QTest::newRow("slash and one character") << "/a" << "t_err";
    QTest::newRow("slash alone") << "/" << "t_err";
    QTest::newRow("two slashes") << "//" << "t_err";
    QTest::newRow("empty") << "" << "t_err";
    QTest::newRow("no slash") << "domotique.htm" << "t_err";
    QTest::newRow("slash not first") << "a/bc" << "bc";
    // The final "/" is passed over and the one before it is used, so the name keeps its own slash.
    QTest::newRow("folder with final slash") << "/rep/" << "rep/";
    QTest::newRow("one letter and final slash") << "/a/" << "a/";
    QTest::newRow("final slash after a page") << "/rep/x.htm/" << "x.htm/";
    // 1 + 21 + 1 + 7 = 30 characters: the cut at 24 leaves one character after the last "/".
    QTest::newRow("30 characters, name cut away")
        << ("/" + QString(21, u'a') + "/bcdefgh") << "t_err";
    // "/dossier/" takes 9 of the 24 characters, which leaves 15 for the name.
    QTest::newRow("long target, name shortened") << "/dossier/tres_long_nom_de_page.htm" << "tres_long_nom_d";
    QTest::newRow("24 characters, two after the slash") << (QString(21, u'a') + "/bc") << "bc";
    QTest::newRow("25 characters, slash at 23") << (QString(22, u'a') + "/bcd") << "t_err";
    // The only "/" is the 25th character, so the part that is read has none.
    QTest::newRow("slash beyond the cut") << (QString(24, u'a') + "/page.htm") << "t_err";
}

void TestAnalyse::nom_page()
{
    QFETCH(QString, cible);
    QFETCH(QString, attendu);

    // The flag starts as the opposite of what is expected, so the test fails if the function
    // leaves it untouched in either case.
    bool trouve = attendu == QStringLiteral("t_err");
    QCOMPARE(::nom_page(cible, &trouve), attendu);
    QCOMPARE(trouve, attendu != QStringLiteral("t_err"));
    // The flag is optional: without it, "t_err" alone reports the failure.
    QCOMPARE(::nom_page(cible), attendu);
}

// The line starts at the first "Referer" found, in any letter case, and ends at the next carriage
// return. The page is what follows its last "/" other than the final character.
void TestAnalyse::page_referente_data()
{
    QTest::addColumn<QString>("requete");
    QTest::addColumn<bool>("trouve");
    QTest::addColumn<QString>("attendu");

    const QString debut = QStringLiteral("POST /domotique.htm HTTP/1.1\r\nHost: h\r\n");
    QTest::newRow("ordinary submission") << (entete_post + "Device=a.bat&Code=1") << true << "domotique.htm";
    QTest::newRow("two Referer headers, first wins")
        << (debut + "Referer: http://h/journal.htm\r\nReferer: http://h/domotique.htm\r\n\r\n") << true
        << "journal.htm";
    QTest::newRow("lower-case referer") << (debut + "referer: http://h/domotique.htm\r\n\r\n") << true
                                        << "domotique.htm";
    QTest::newRow("capitals, and the first one wins")
        << (debut + "REFERER: http://h/domotique.htm\r\nReferer: http://h/journal.htm\r\n\r\n") << true << "domotique.htm";
    // The search for the end of the line wants a carriage return; a line feed alone does not end
    // it, and no page is found.
    QTest::newRow("Referer without CR") << (debut + "Referer: http://h/domotique.htm\n\nx=1") << false << "";
    // A carriage return that is the very last character of the request does not count as the
    // line's end.
    QTest::newRow("CR only as last character") << QStringLiteral("Referer: /ab\r") << false << "";
    QTest::newRow("CR before the Referer does not count")
        << QStringLiteral("GET /\r\nReferer: http://h/domotique.htm") << false << "";
    QTest::newRow("query string kept")
        << (debut + "Referer: http://h/domotique.htm?a=1&b=2\r\n\r\n") << true << "domotique.htm?a=1&b=2";
    // The final "/" is passed over as in `nom_page`, so a site's root gives its host and port as
    // the page name. `referent_racine` is what recognises such an address.
    QTest::newRow("root with final slash") << (debut + "Referer: http://h:8015/\r\n\r\n") << true << "h:8015/";
    QTest::newRow("folder with final slash") << (debut + "Referer: http://h/rep/\r\n\r\n") << true << "rep/";
    // With no usable "/", the whole line is returned, starting from the word "Referer" itself.
    QTest::newRow("no slash in the line")
        << (debut + "Referer: domotique.htm\r\n\r\n") << true << "Referer: domotique.htm";
    QTest::newRow("slash only at the end of the line")
        << (debut + "Referer: x/\r\n\r\n") << true << "Referer: x/";
    // The word is searched anywhere, not just at the start of a line, so this earlier header is
    // the one read.
    QTest::newRow("first occurrence inside another header")
        << (debut + "X-Referer-Info: a/b.htm\r\nReferer: http://h/domotique.htm\r\n\r\n") << true << "b.htm";
    // With L the request's length and positions counted from 1, "Referer" may start at L-8 at the
    // latest: room for its 7 letters, the carriage return and one more character. Here L is 9 and
    // it starts at 1. The next row has L = 8, and nothing is found.
    QTest::newRow("Referer at L-8") << QStringLiteral("Referer\rx") << true << "Referer";
    QTest::newRow("Referer at L-7") << QStringLiteral("Referer\r") << false << "";
    QTest::newRow("Referer at L-8 with one character before")
        << QStringLiteral("aReferer\rx") << true << "Referer";
    QTest::newRow("empty request") << QString() << false << "";
}

void TestAnalyse::page_referente()
{
    QFETCH(QString, requete);
    QFETCH(bool, trouve);
    QFETCH(QString, attendu);

    const std::optional<QString> page = ::page_referente(requete);
    // No page is reported by an empty optional rather than by "t_err", so the expected name is
    // compared only when one was found.
    QCOMPARE(page.has_value(), trouve);
    if (trouve)
        QCOMPARE(*page, attendu);
}

// The last device key of the request is taken, and its value ends at the next "&". The last code
// key is then searched from that "&" on, and its value ends at the following "&" or at the end.
void TestAnalyse::lit_champs_data()
{
    QTest::addColumn<QString>("cle_appareil");
    QTest::addColumn<QString>("cle_code");
    QTest::addColumn<QString>("requete");
    QTest::addColumn<QString>("appareil");
    QTest::addColumn<QString>("code_recu");

    const QString d = QStringLiteral("Device=");
    const QString c = QStringLiteral("Code=");
    const QString p = entete_post;
    QTest::newRow("ordinary submission") << d << c << (p + "Device=lampe.bat&Code=123456") << "lampe.bat" << "123456";
    QTest::newRow("device empty") << d << c << (p + "Device=&Code=7") << "" << "7";
    // The device comes last and no "&" follows it, so neither field is read, although the code is
    // there.
    QTest::newRow("code first, device last") << d << c << (p + "Code=12&Device=lampe.bat") << "" << "";
    QTest::newRow("no & after the device") << d << c << (p + "Device=lampe.bat Code=1") << "" << "";
    // An "&" that is the last character of the request does not end the device.
    QTest::newRow("& as last character") << d << c << QStringLiteral("POST Device=ab&") << "" << "";
    QTest::newRow("ends with &Code=") << d << c << (p + "Device=lampe.bat&Code=") << "lampe.bat" << "";
    QTest::newRow("code with one character") << d << c << QStringLiteral("POST Device=a&Code=1") << "a" << "1";
    QTest::newRow("code followed by a field") << d << c << (p + "Device=a.bat&Code=42&x=1") << "a.bat" << "42";
    QTest::newRow("code ended by final &") << d << c << (p + "Device=a.bat&Code=42&") << "a.bat" << "42";
    QTest::newRow("last device wins") << d << c << (p + "Device=a&Code=1&Device=b&Code=2") << "b" << "2";
    QTest::newRow("last code wins") << d << c << (p + "Device=a&Code=1&Code=2") << "a" << "2";
    // Only the last device key is tried: having no "&" after it, it leaves both fields empty, with
    // no return to the earlier complete pair.
    QTest::newRow("last device without &") << d << c << (p + "Device=a&Code=1&Device=b") << "" << "";
    // A code placed before the device's "&" is not seen, while the device is still returned.
    QTest::newRow("code only before the &") << d << c << QStringLiteral("POST Code=1 Device=a&x=2") << "a" << "";
    QTest::newRow("device at position 1") << d << c << QStringLiteral("Device=a&Code=1") << "" << "";
    // The key must start at position 6 or later, counted from 1; "POST" without its space puts it
    // at 5.
    QTest::newRow("device at position 5") << d << c << QStringLiteral("POSTDevice=a&Code=1") << "" << "";
    QTest::newRow("device at position 6") << d << c << QStringLiteral("POST Device=a&Code=1") << "a" << "1";
    QTest::newRow("device in the Referer, body wins")
        << d << c
        << ("POST / HTTP/1.1\r\nReferer: http://h/domotique.htm?Device=z&Code=9\r\n\r\nDevice=lampe.bat&Code=1")
        << "lampe.bat" << "1";
    QTest::newRow("values taken as they stand")
        << d << c << (p + "Device=ma+lampe%20.bat&Code=+1%32") << "ma+lampe%20.bat" << "+1%32";
    QTest::newRow("case matters") << d << c << (p + "device=a&code=1") << "" << "";
    QTest::newRow("empty request") << d << c << QString() << "" << "";
    // The search for the code key includes the "&" that ended the device, so a key starting with
    // that sign is found.
    QTest::newRow("code key searched from the &")
        << d << QStringLiteral("&Code=") << QStringLiteral("POST Device=a&Code=5") << "a" << "5";
    // 70,000 characters of repeated fields: the last occurrences are the ones kept.
    QTest::newRow("long request")
        << d << c << (p + repete(QStringLiteral("Device=x&Code=1&"), 4370) + "Device=fin.bat&Code=99")
        << "fin.bat" << "99";
    QTest::newRow("long request without &")
        << d << c << (p + repete(QStringLiteral("Device=x;"), 7800)) << "" << "";
}

void TestAnalyse::lit_champs()
{
    QFETCH(QString, cle_appareil);
    QFETCH(QString, cle_code);
    QFETCH(QString, requete);
    QFETCH(QString, appareil);
    QFETCH(QString, code_recu);

    const ChampsFormulaire champs = ::lit_champs(cle_appareil, cle_code, requete);
    QCOMPARE(champs.appareil, appareil);
    QCOMPARE(champs.code_recu, code_recu);
}

void TestAnalyse::decode_formulaire_data()
{
    QTest::addColumn<QString>("valeur");
    QTest::addColumn<QString>("decodee");
    QTest::newRow("nothing to decode") << "lampe.bat" << "lampe.bat";
    QTest::newRow("plus is a space") << "volet+salon.bat" << "volet salon.bat";
    // A decoded byte is read as Latin-1, so E9 alone is "é"; the hex digits may be in either case.
    QTest::newRow("Latin-1 byte") << "arrosage_%E9t%e9.bat" << QString::fromUtf8("arrosage_été.bat");
    // An encoded plus must stay a plus, so "+" cannot be turned into a space after the percent
    // signs are decoded. The encoded "&" and "=" are why fields are separated first and decoded
    // afterwards.
    QTest::newRow("encoded signs") << "a%2Bb%26c%25d%3De%22f%3Cg.bat" << "a+b&c%d=e\"f<g.bat";
    // A percent sign not followed by two hex digits is kept as it stands, and so are the
    // characters after it.
    QTest::newRow("percent without two hex digits") << "50%.bat%" << "50%.bat%";
    QTest::newRow("percent and one hex digit at the end") << "a%4" << "a%4";
    QTest::newRow("percent and a non-hex digit") << "a%4g%zz" << "a%4g%zz";
    // "%25" gives "%", and the "41" after it is not looked at again; a second pass would turn the
    // result into "A".
    QTest::newRow("decoded once, not twice") << "%2541" << "%41";
    QTest::newRow("control byte") << "a%0D%0Ab" << "a\r\nb";
    QTest::newRow("code with spaces") << "+12+" << " 12 ";
    QTest::newRow("empty") << "" << "";
}

void TestAnalyse::decode_formulaire()
{
    QFETCH(QString, valeur);
    QFETCH(QString, decodee);
    QCOMPARE(::decode_formulaire(valeur), decodee);
}

// True means that more bytes are expected, and needs a full request line ended by CR LF first.
// False covers both a complete request and bytes that do not begin like one.
void TestAnalyse::demande_incomplete_data()
{
    QTest::addColumn<QByteArray>("octets");
    QTest::addColumn<bool>("incomplete");
    const QByteArray tete = "POST /domotique.htm HTTP/1.1\r\nHost: h\r\nReferer: http://h/domotique.htm\r\n";
    QTest::newRow("whole GET") << QByteArray("GET /a.htm HTTP/1.1\r\nHost: h\r\n\r\n") << false;
    QTest::newRow("GET without headers") << QByteArray("GET / HTTP/1.0\r\n\r\n") << false;
    QTest::newRow("request line alone") << QByteArray("GET / HTTP/1.0\r\n") << true;
    QTest::newRow("header block not ended") << QByteArray("GET /a.htm HTTP/1.1\r\nHost: h") << true;
    QTest::newRow("header line ended, block not") << QByteArray("GET /a.htm HTTP/1.1\r\nHost: h\r\n") << true;
    QTest::newRow("block ended by a lone LF") << QByteArray("GET /a.htm HTTP/1.1\r\nHost: h\n\n") << false;
    QTest::newRow("headers, no body, no length") << (tete + "\r\n") << false;
    // The headers are complete, but 23 bytes are announced and none has come. Without a length, as
    // in the row before, the request counts as complete.
    QTest::newRow("headers, body to come") << (tete + "Content-Length: 23\r\n\r\n") << true;
    QTest::newRow("part of the body") << (tete + "Content-Length: 23\r\n\r\nDevice=a.bat") << true;
    // "Device=a.bat" is exactly the 12 bytes announced.
    QTest::newRow("whole body") << (tete + "Content-Length: 12\r\n\r\nDevice=a.bat") << false;
    QTest::newRow("more than announced") << (tete + "Content-Length: 2\r\n\r\nDevice=a.bat") << false;
    QTest::newRow("name in any letter case") << (tete + "content-LENGTH:5\r\n\r\nabc") << true;
    // The first length, 3, is met by "abc"; the second would keep the request waiting.
    QTest::newRow("first length wins")
        << (tete + "Content-Length: 3\r\nContent-Length: 50\r\n\r\nabc") << false;
    QTest::newRow("length of no number") << (tete + "Content-Length: x\r\n\r\n") << false;
    // This number does not fit in 64 bits. It must still count as a very large length, not wrap
    // round to a small one or be ignored like the "x" above.
    QTest::newRow("huge length") << (tete + "Content-Length: 99999999999999999999\r\n\r\nabc") << true;
    QTest::newRow("any token as method") << QByteArray("PUT /a HTTP/1.1\r\nX: 1") << true;
    QTest::newRow("garbage line") << QByteArray("hello there\r\n") << false;
    QTest::newRow("no HTTP/") << QByteArray("GET /a.htm\r\nHost: h") << false;
    // The request line itself is cut, so the bytes are not recognised yet and the answer is false,
    // unlike a cut in the headers.
    QTest::newRow("request line cut") << QByteArray("GET /a.htm HTTP/1.") << false;
    QTest::newRow("bare LF request line") << QByteArray("GET /a.htm HTTP/1.1\nHost: h") << false;
    QTest::newRow("two spaces") << QByteArray("GET  /a HTTP/1.1\r\n") << false;
    QTest::newRow("leading CR LF") << QByteArray("\r\nGET /a HTTP/1.1\r\n") << false;
    // The first request is complete, and that decides, even though the second one is cut.
    QTest::newRow("two requests in one arrival")
        << QByteArray("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestAnalyse::demande_incomplete()
{
    QFETCH(QByteArray, octets);
    QFETCH(bool, incomplete);
    // Tried on the whole bytes first; the loop below then only looks for reads out of bounds and
    // ignores the results.
    QCOMPARE(::demande_incomplete(octets), incomplete);
    // Every cut of the bytes is read within its own end (the sanitizer build catches a
    // read past it).
    for (qsizetype n = 0; n <= octets.size(); ++n)
        ::demande_incomplete(QByteArrayView(octets).first(n));
}

// A root is "/" alone or followed by a query string. In a Referer address it comes after a scheme
// and a non-empty host, and the "/" may be missing.
void TestAnalyse::racine_data()
{
    QTest::addColumn<QString>("texte");
    QTest::addColumn<bool>("cible");    // as a GET's target
    QTest::addColumn<bool>("referent"); // as the address of a Referer line
    QTest::newRow("slash") << "/" << true << false;
    QTest::newRow("slash and query") << "/?x=1" << true << false;
    QTest::newRow("page") << "/domotique.htm" << false << false;
    QTest::newRow("site root") << "http://192.168.1.20:8015/" << false << true;
    QTest::newRow("site root and query") << "http://h:8015/?a" << false << true;
    QTest::newRow("origin alone") << "http://h:8015" << false << true;
    QTest::newRow("a page of the site") << "http://h:8015/journal.htm" << false << false;
    QTest::newRow("a folder") << "http://h:8015/x/" << false << false;
    QTest::newRow("no host") << "http:///" << false << false;
    QTest::newRow("no scheme") << "/" << true << false;
}

void TestAnalyse::racine()
{
    QFETCH(QString, texte);
    QFETCH(bool, cible);
    QFETCH(bool, referent);
    QCOMPARE(::cible_racine(texte), cible);
    // The same text is tried as a bare target and then as the address of a Referer line, so each
    // row states two expected results.
    const QString requete = "POST /domotique.htm HTTP/1.1\r\nReferer: " + texte + "\r\n\r\nDevice=a&Code=1";
    QCOMPARE(::referent_racine(requete), referent && !texte.startsWith(u'/'));
}

// The last address of the last such header is used: each proxy adds the address it saw at the end
// of the list, so that one comes from the nearest proxy.
void TestAnalyse::adresse_transmise_data()
{
    QTest::addColumn<QString>("requete");
    QTest::addColumn<QString>("adresse");  // empty: none
    const QString tete = QStringLiteral("POST /domotique.htm HTTP/1.1\r\nHost: h\r\n");
    QTest::newRow("one address") << (tete + "X-Forwarded-For: 192.168.1.30\r\n\r\nDevice=a&Code=1") << "192.168.1.30";
    QTest::newRow("a list: the last") << (tete + "X-Forwarded-For: 6.6.6.6, 10.0.0.7\r\n\r\n") << "10.0.0.7";
    // Here the last header wins, whereas the first one wins for Referer and Content-Length.
    QTest::newRow("two headers: the last one") << (tete + "X-Forwarded-For: 6.6.6.6\r\nx-forwarded-for: 10.0.0.8\r\n\r\n")
                                               << "10.0.0.8";
    QTest::newRow("name in capitals") << (tete + "X-FORWARDED-FOR:10.0.0.9\r\n\r\n") << "10.0.0.9";
    // The address is rewritten in its canonical form, in lower case with the zeros shortened, so
    // two spellings of one address compare equal.
    QTest::newRow("IPv6, made canonical") << (tete + "X-Forwarded-For: 2001:DB8:0:0::1\r\n\r\n") << "2001:db8::1";
    // When the last element is not an address the result is none; the valid one before it is not
    // used instead.
    QTest::newRow("last element no address") << (tete + "X-Forwarded-For: 10.0.0.1, inconnu\r\n\r\n") << "";
    QTest::newRow("address and port") << (tete + "X-Forwarded-For: 10.0.0.1:5000\r\n\r\n") << "";
    QTest::newRow("empty value") << (tete + "X-Forwarded-For: \r\n\r\n") << "";
    QTest::newRow("none") << (tete + "\r\n") << "";
    // The search stops at the blank line that ends the headers.
    QTest::newRow("only in the body") << (tete + "\r\nX-Forwarded-For: 10.0.0.1\r\n") << "";
    // The name must be the header's whole name, unlike "Referer", which is found inside a longer
    // one.
    QTest::newRow("inside another header's name") << (tete + "X-Original-X-Forwarded-For: 10.0.0.1\r\n\r\n") << "";
}

void TestAnalyse::adresse_transmise()
{
    QFETCH(QString, requete);
    QFETCH(QString, adresse);
    const std::optional<QString> lue = ::adresse_transmise(requete);
    QCOMPARE(lue.value_or(QString()), adresse);
}

// The macro supplies the main function. The moc output included after it is needed because the
// Q_OBJECT class is declared in this .cpp file.
TORVANE_TEST_MAIN(TestAnalyse)
#include "tst_analyse.moc"
