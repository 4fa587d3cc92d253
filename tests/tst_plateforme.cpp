// The small platform layers: numeric value of a text and its rounding, Latin-1 bytes,
// the clock's long date and time, the windowless message line, the signal relay and the
// deadline schedule.
#include "support/principal.h"
#include "platform/fichiers/fichiers.h"
#include "platform/fichiers/relus.h"
#include "platform/processus/relais_signaux.h"
#include "platform/reseau/echeancier.h"
#include "platform/texte/horloge.h"
#include "platform/texte/latin1.h"
#include "platform/texte/message.h"
#include "platform/texte/nombre.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTest>

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Checks the small platform helpers against literal tables, against QLocale's own output or
// against a simple model kept beside them. Qt Test runs a slot once per row filled by its _data
// twin, and QFETCH reads that row's columns by name and type, so the two must change together. The
// cases that alter process-wide state (rounding mode, TZ, standard error) put it back, since all
// the slots run in one process. The signal relays set up by one slot are not removed there. The
// schedule and signal cases need a running event loop, which the QTRY macros turn while they wait.
class TestPlateforme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void valeur_numerique_data();
    void valeur_numerique();
    void arrondi_data();
    void arrondi();
    void arrondi_sous_autre_mode_data();
    void arrondi_sous_autre_mode();
    void vers_octets_data();
    void vers_octets();
    void depuis_octets_elargit_chaque_octet();
    void horloge_data();
    void horloge();
    void date_et_heure_d_un_instant();
    void textes_francais_comme_qlocale_data();
    void textes_francais_comme_qlocale();
    void fuseau_change_en_cours_data();
    void fuseau_change_en_cours();
    void fichiers_relus_data();
    void fichiers_relus();
    void message_console();
    void signal_par_la_boucle();
    void echeancier_ordre_et_annulation();
    void echeancier_comme_un_modele();
};

void TestPlateforme::valeur_numerique_data()
{
    QTest::addColumn<QString>("texte");
    QTest::addColumn<double>("attendu");

    const double infini = std::numeric_limits<double>::infinity();
    QTest::newRow("integer") << "8015" << 8015.0;
    QTest::newRow("blanks anywhere") << " 2 45 7" << 2457.0;
    // Blanks, tabs and line feeds are skipped even between digits, so the text reads as 16, 15,
    // 198 joined into 1615198; the t of "198th" then ends the number.
    QTest::newRow("blanks, tabs, line feeds") << "\t 16\n15 198th Street N.E." << 1615198.0;
    QTest::newRow("carriage return stops") << "12\r34" << 12.0;
    QTest::newRow("letters stop") << "8080 abc" << 8080.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("letters only") << "abc" << 0.0;
    QTest::newRow("negative") << "-3" << -3.0;
    QTest::newRow("sign then blanks") << "- 3" << -3.0;
    QTest::newRow("two signs") << "+-3" << 0.0;
    QTest::newRow("sign alone") << "-" << 0.0;
    QTest::newRow("point alone") << "." << 0.0;
    QTest::newRow("leading point") << "+.5" << 0.5;
    QTest::newRow("trailing point") << "5." << 5.0;
    QTest::newRow("one point only") << "1.2.3" << 1.2;
    QTest::newRow("comma is no point") << "8080,5" << 8080.0;
    QTest::newRow("half") << "8080.5" << 8080.5;
    QTest::newRow("exponent") << "1e3" << 1000.0;
    QTest::newRow("exponent with sign") << "25E-1" << 2.5;
    QTest::newRow("D exponent") << "12D3abc" << 12000.0;
    QTest::newRow("d exponent with sign") << "12d+1" << 120.0;
    QTest::newRow("exponent without digits") << "1e" << 1.0;
    QTest::newRow("exponent sign without digits") << "1e+" << 1.0;
    // An exponent counts only once a digit follows it. Here the e is followed by x, so the
    // mantissa already read, 1.5, stands and the e is treated like a letter that stops the
    // reading.
    QTest::newRow("exponent stops at the letter") << "1.5ex" << 1.5;
    QTest::newRow("exponent without mantissa") << "e5" << 0.0;
    QTest::newRow("point then exponent") << ".e5" << 0.0;
    QTest::newRow("spaced exponent") << "1 e 3" << 1000.0;
    QTest::newRow("huge exponent") << "1e400" << infini;
    QTest::newRow("huge negative") << "-1d999" << -infini;
    QTest::newRow("tiny") << "1e-400" << 0.0;
    // Four hundred nines come close to 1e400, past the largest double (about 1.8e308), so overflow
    // from the mantissa alone gives infinity, as it does from an exponent.
    QTest::newRow("many digits") << QString(400, u'9') << infini;
    QTest::newRow("hexadecimal not read") << "0x10" << 0.0;
    QTest::newRow("other digits not read") << QString::fromUtf8("٣4") << 0.0;
    QTest::newRow("full-width digits not read") << QString::fromUtf8("１2") << 0.0;
    // The explicit length of 3 carries the NUL and the 8 after it into the QString; without it the
    // conversion would end at the NUL and the row would test a plain "7".
    QTest::newRow("NUL stops") << QString::fromUtf8("7\0" "8", 3) << 7.0;
    QTest::newRow("no-break space stops") << QString::fromUtf8("7\u00a08") << 7.0;
}

void TestPlateforme::valeur_numerique()
{
    QFETCH(QString, texte);
    QFETCH(double, attendu);
    // The leading :: is required: inside this slot the bare name would find the slot itself, which
    // hides the free function. QCOMPARE compares finite doubles with a small relative tolerance,
    // so this does not check the last bit.
    QCOMPARE(::valeur_numerique(texte), attendu);
}

void TestPlateforme::arrondi_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<double>("v");
    QTest::addColumn<bool>("accepte");
    QTest::addColumn<qint64>("attendu");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infini = std::numeric_limits<double>::infinity();
    // The range is judged after rounding, and halves go to the even neighbour. So 32767.5 becomes
    // 32768 and is refused, while -32768.5 becomes -32768 and is accepted; a test on the raw value
    // against the type's limits would wrongly refuse the second.
    QTest::newRow("16: just below the top") << 16 << 32767.49 << true << qint64(32767);
    QTest::newRow("16: top half rounds out") << 16 << 32767.5 << false << qint64(0);
    QTest::newRow("16: bottom half rounds in") << 16 << -32768.5 << true << qint64(-32768);
    QTest::newRow("16: beyond the bottom") << 16 << -32768.51 << false << qint64(0);
    QTest::newRow("16: +0.5") << 16 << 0.5 << true << qint64(0);
    QTest::newRow("16: -0.5") << 16 << -0.5 << true << qint64(0);
    QTest::newRow("16: 1.5") << 16 << 1.5 << true << qint64(2);
    QTest::newRow("16: -1.5") << 16 << -1.5 << true << qint64(-2);
    QTest::newRow("16: 12.5") << 16 << 12.5 << true << qint64(12);
    QTest::newRow("16: 13.5") << 16 << 13.5 << true << qint64(14);
    QTest::newRow("16: 0.51") << 16 << 0.51 << true << qint64(1);
    QTest::newRow("16: NaN") << 16 << nan << false << qint64(0);
    QTest::newRow("16: infinity") << 16 << infini << false << qint64(0);
    QTest::newRow("16: huge") << 16 << 1e300 << false << qint64(0);
    QTest::newRow("32: port half down") << 32 << 8080.5 << true << qint64(8080);
    QTest::newRow("32: port half up") << 32 << 8081.5 << true << qint64(8082);
    QTest::newRow("32: top") << 32 << 2147483647.49 << true << qint64(2147483647);
    QTest::newRow("32: top half rounds out") << 32 << 2147483647.5 << false << qint64(0);
    // The lowest 32-bit value is written as -2147483647 - 1 because 2147483648, the number a minus
    // sign would apply to, does not fit in an int.
    QTest::newRow("32: bottom half rounds in") << 32 << -2147483648.5 << true
                                               << qint64(-2147483647 - 1);
    QTest::newRow("32: beyond the bottom") << 32 << -2147483649.0 << false << qint64(0);
    QTest::newRow("32: 40000 fits") << 32 << 40000.0 << true << qint64(40000);
    QTest::newRow("32: minus infinity") << 32 << -infini << false << qint64(0);
    QTest::newRow("32: NaN") << 32 << nan << false << qint64(0);
}

void TestPlateforme::arrondi()
{
    QFETCH(int, bits);
    QFETCH(double, v);
    QFETCH(bool, accepte);
    QFETCH(qint64, attendu);

    // Both widths are widened to qint64 so that one table serves the two functions. An empty
    // optional means the value was refused.
    std::optional<qint64> r;
    if (bits == 16) {
        if (const std::optional<int16_t> r16 = arrondi_16(v))
            r = *r16;
    } else if (const std::optional<int32_t> r32 = arrondi_32(v)) {
        r = *r32;
    }
    QCOMPARE(r.has_value(), accepte);
    // A refused value has no result to compare; the zero in the attendu column of those rows is a
    // filler, and dereferencing the empty optional would be undefined.
    if (accepte)
        QCOMPARE(*r, attendu);
}

void TestPlateforme::arrondi_sous_autre_mode_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("upward") << FE_UPWARD;
    QTest::newRow("downward") << FE_DOWNWARD;
    QTest::newRow("toward zero") << FE_TOWARDZERO;
}

// Halves still go to even when the program runs under another rounding mode, and
// that mode is left in force.
void TestPlateforme::arrondi_sous_autre_mode()
{
    QFETCH(int, mode);
    QVERIFY(std::fesetround(mode) == 0);
    // The inputs are chosen so that a rounding that obeyed the mode in force would show. Upward,
    // 2.5 would give 3, 0.4 would give 1 and 32767.4 would give 32768, out of range; downward or
    // toward zero, -3.5 would give -4 or -3.
    const std::optional<int16_t> a = arrondi_16(2.5);
    const std::optional<int16_t> b = arrondi_16(-3.5);
    const std::optional<int32_t> c = arrondi_32(0.4);
    const std::optional<int16_t> d = arrondi_16(32767.4);
    // The mode is read before it is reset, and reset before the first comparison: a failing
    // QCOMPARE returns from the slot at once and would leave the altered mode to the tests that
    // follow.
    const int apres = std::fegetround();
    std::fesetround(FE_TONEAREST);
    QCOMPARE(apres, mode);
    QCOMPARE(a, std::optional<int16_t>(2));
    QCOMPARE(b, std::optional<int16_t>(-4));
    QCOMPARE(c, std::optional<int32_t>(0));
    QCOMPARE(d, std::optional<int16_t>(32767));
}

void TestPlateforme::vers_octets_data()
{
    QTest::addColumn<QString>("texte");
    QTest::addColumn<QByteArray>("octets");

    QTest::newRow("ASCII") << "GET / HTTP/1.0\r\n" << QByteArray("GET / HTTP/1.0\r\n");
    QTest::newRow("Latin-1 letters") << QString::fromUtf8("été ÿ") << QByteArray("\xe9t\xe9 \xff");
    QTest::newRow("C1 controls") << QString::fromUtf8("\u0080\u009f") << QByteArray("\x80\x9f");
    // Each UTF-16 unit above 0xFF becomes one question mark, so the output has as many bytes as
    // the text has units. U+0100 and the euro sign take one unit each, the emoji in the next row
    // takes two.
    QTest::newRow("above U+00FF") << QString::fromUtf8("a\u0100€b") << QByteArray("a??b");
    QTest::newRow("surrogate pair, one ? per unit") << QString::fromUtf8("x😀y")
                                                    << QByteArray("x??y");
    // Both sides must carry their length: fromUtf8 is told 3, and QByteArrayLiteral takes the size
    // of the literal, where a QByteArray built from a plain char pointer would end at the NUL.
    QTest::newRow("NUL kept") << QString::fromUtf8("a\0b", 3) << QByteArrayLiteral("a\0b");
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestPlateforme::vers_octets()
{
    QFETCH(QString, texte);
    QFETCH(QByteArray, octets);
    QCOMPARE(::vers_octets(texte), octets);
}

void TestPlateforme::depuis_octets_elargit_chaque_octet()
{
    QByteArray octets;
    QString attendu;
    // All 256 byte values are covered, so byte 0xE9 must become U+00E9 and the C1 range 0x80 to
    // 0x9F must stay as it is. Going back through vers_octets then has to give the same bytes,
    // which shows that nothing in this range turns into a question mark.
    for (int i = 0; i < 256; ++i) {
        octets += char(i);
        attendu += QChar(i);
    }
    QCOMPARE(depuis_octets(octets), attendu);
    QCOMPARE(::vers_octets(depuis_octets(octets)), octets);
}

void TestPlateforme::horloge_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("heure");

    // No locale given: the clock's own, French whatever the system's locale.
    QTest::newRow("default") << "" << "mardi 5 mars 2024" << "14:05:09";
    QTest::newRow("fr_FR") << "fr_FR" << "mardi 5 mars 2024" << "14:05:09";
    QTest::newRow("en_US") << "en_US" << "Tuesday, March 5, 2024" << "2:05:09 PM";
    QTest::newRow("C") << "C" << "Tuesday, 5 March 2024" << "14:05:09";
    QTest::newRow("en_GB") << "en_GB" << "Tuesday, 5 March 2024" << "14:05:09";
    // The expected times keep a format's literal words but not its zone field, nor the blanks,
    // parentheses or brackets around it. The rows place that field after a literal, inside
    // punctuation or at the front, so that removing it is tried in each position.
    QTest::newRow("fr_CA, quoted literals") << "fr_CA" << "mardi 5 mars 2024" << "14 h 05 min 09 s";
    QTest::newRow("fr_CH, literal before the zone") << "fr_CH" << "mardi, 5 mars 2024"
                                                    << "14.05:09 h";
    QTest::newRow("bg_BG, literal and point before the zone")
        << "bg_BG" << QString::fromUtf8("вторник, 5 март 2024 г.") << QString::fromUtf8("14:05:09 ч.");
    QTest::newRow("ca_ES, zone in parentheses")
        << "ca_ES" << QString::fromUtf8("dimarts, 5 de març de 2024") << "14:05:09";
    QTest::newRow("zh_HK, zone in brackets") << "zh_HK" << QString::fromUtf8("2024年3月5日星期二")
                                             << QString::fromUtf8("下午2:05:09");
    QTest::newRow("nus_SS, zone first") << "nus_SS" << QString::fromUtf8("Rɛw lätni 5 Duɔ̱ɔ̱ŋ 2024")
                                        << QString::fromUtf8("2:05:09 TŊ");
}

void TestPlateforme::horloge()
{
    QFETCH(QString, locale);
    QFETCH(QString, date);
    QFETCH(QString, heure);

    Horloge h;
    if (!locale.isEmpty())
        h.locale = QLocale(locale);
    // The clock reads the time through this replaceable function, which makes the texts
    // repeatable. An afternoon hour with single-digit day, minute and second shows both 12-hour
    // formats and zero padding: 14:05:09 against 2:05:09 PM.
    h.maintenant = [] { return QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9)); };
    QCOMPARE(h.annee_mois(), QStringLiteral("2024-03"));
    QCOMPARE(h.date_longue(), date);
    QCOMPARE(h.heure_longue(), heure);
}

// Without a window the message is one UTF-8 line on standard error.
// An entry's date and time come from one reading of the clock: read twice across
// midnight, they would pair one day's date with the next day's time.
void TestPlateforme::date_et_heure_d_un_instant()
{
    Horloge h;
    h.locale = QLocale(QLocale::French, QLocale::France);
    int lectures = 0;
    h.maintenant = [&lectures] {
        // The first reading is the last millisecond of 5 March and later ones are midnight of the
        // 6th. A second reading for the time would give 00:00:00 beside the date of the 5th. The
        // expected 23:59:59 also shows that the 999 ms are cut off, not rounded up.
        return lectures++ == 0 ? QDateTime(QDate(2024, 3, 5), QTime(23, 59, 59, 999))
                               : QDateTime(QDate(2024, 3, 6), QTime(0, 0, 0));
    };
    const auto [date, heure] = h.date_et_heure_longues();
    QCOMPARE(date, QStringLiteral("mardi 5 mars 2024"));
    QCOMPARE(heure, QStringLiteral("23:59:59"));
}

// French texts as QLocale writes them: the long date, and the long time without its
// zone field.
QString date_qlocale(const QLocale &locale, QDate jour)
{
    return locale.toString(jour, QLocale::LongFormat);
}

// Builds the expected time from the locale's own format by deleting the letter t, the zone field,
// then trimming the blank it leaves: "HH:mm:ss t" becomes "HH:mm:ss". Every t goes, quoted text
// included, so the locale passed must have none in its literals.
QString heure_qlocale(const QLocale &locale, QTime heure)
{
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(u't');
    return locale.toString(heure, format.trimmed());
}

void TestPlateforme::textes_francais_comme_qlocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QDateTime>("instant");

    // The row name joins the locale and the full instant down to the millisecond, so a failure
    // points at one date, and the rows of the default locale stay distinct from those of fr_FR.
    const auto ajoute = [](const char *locale, QDate jour, QTime heure) {
        const QDateTime instant(jour, heure);
        QTest::addRow("%s %s", *locale ? locale : "default",
                      qPrintable(instant.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))))
            << QString::fromLatin1(locale) << instant;
    };
    for (const char *locale : {"", "fr_FR"}) {
        // Every month, on its first day, a day of two digits and its last day.
        for (int mois = 1; mois <= 12; ++mois) {
            const QDate premier(2025, mois, 1);
            ajoute(locale, premier, QTime(12, 0, 0));
            ajoute(locale, QDate(2025, mois, 10), QTime(9, 5, 7));
            ajoute(locale, QDate(2025, mois, premier.daysInMonth()), QTime(23, 59, 59, 999));
        }
        // Every weekday, single-digit days.
        for (int jour = 1; jour <= 7; ++jour)
            ajoute(locale, QDate(2024, 9, jour), QTime(0, 0, 0));
        // 2024 and 2000 both have a 29 February, the second through the rule for years divisible
        // by 400. 1900 has none, so its 1 March comes straight after the 28th.
        ajoute(locale, QDate(2024, 2, 29), QTime(0, 0, 0));
        ajoute(locale, QDate(2000, 2, 29), QTime(23, 59, 59));
        ajoute(locale, QDate(1900, 3, 1), QTime(1, 2, 3));
        ajoute(locale, QDate(2024, 3, 31), QTime(2, 30, 0));   // the spring-forward night
        ajoute(locale, QDate(2024, 10, 27), QTime(2, 30, 0));  // the fall-back night
        // Years of fewer than four digits, the last of four, and some with none of it.
        ajoute(locale, QDate(1, 1, 1), QTime(10, 0, 0));
        ajoute(locale, QDate(999, 12, 31), QTime(20, 0, 0));
        ajoute(locale, QDate(9999, 12, 31), QTime(23, 59, 59));
        ajoute(locale, QDate(10000, 1, 1), QTime(0, 0, 1));
        ajoute(locale, QDate(-44, 3, 15), QTime(11, 0, 0));
    }
}

// The clock's French long date and long time are QLocale's own, byte for byte, and the
// texts kept for one second give way to the next second's and to another locale's.
void TestPlateforme::textes_francais_comme_qlocale()
{
    QFETCH(QString, locale);
    QFETCH(QDateTime, instant);

    const QLocale fr(QLocale::French, QLocale::France);
    // The expected texts are taken from the date and time the QDateTime reports, not from the
    // numbers in the table. On clock-change nights the local time asked for may not exist in the
    // system's zone, and the comparison holds with whatever Qt settled on.
    const QString date = date_qlocale(fr, instant.date());
    const QString heure = heure_qlocale(fr, instant.time());

    Horloge h;
    if (!locale.isEmpty())
        h.locale = QLocale(locale);
    // The clock is first read one second early so that it has texts to keep. The function holds lu
    // by reference, so assigning lu below moves the time without touching the clock: for the row
    // at 12:00:00 it goes from 11:59:59 to 12:00:00, and the earlier texts must not come back.
    QDateTime lu = instant.addSecs(-1);
    h.maintenant = [&lu] { return lu; };
    const auto avant = h.date_et_heure_longues();
    QCOMPARE(avant.second, heure_qlocale(fr, lu.time()));
    lu = instant;
    const auto [date_lue, heure_lue] = h.date_et_heure_longues();
    QCOMPARE(date_lue, date);
    QCOMPARE(heure_lue, heure);
    QCOMPARE(h.date_longue(), date);
    QCOMPARE(h.heure_longue(), heure);

    const QLocale en(QLocale::English, QLocale::UnitedStates);
    // The instant stays the same while only the locale changes, so texts kept by second alone
    // would come back in French here. Setting French again checks the opposite direction.
    h.locale = en;
    QCOMPARE(h.date_et_heure_longues(), std::pair(date_qlocale(en, instant.date()), heure_qlocale(en, instant.time())));
    h.locale = fr;
    QCOMPARE(h.date_et_heure_longues(), std::pair(date, heure));
}

void TestPlateforme::fuseau_change_en_cours_data()
{
    QTest::addColumn<QByteArray>("avant");
    QTest::addColumn<QByteArray>("apres");
    // In a POSIX TZ value the number is what is added to local time to reach UTC, so its sign is
    // the reverse of the usual one: "<+14>-14" is a zone named +14 that runs 14 hours ahead of
    // UTC.
    QTest::newRow("UTC to 14 hours ahead") << QByteArray("UTC0") << QByteArray("<+14>-14");
    // The jump is 26 hours, more than a day, so the date differs whatever time the test runs at.
    QTest::newRow("14 ahead to 12 behind, another day") << QByteArray("<+14>-14") << QByteArray("<-12>12");
    QTest::newRow("half hour") << QByteArray("UTC0") << QByteArray("<+0530>-5:30");
    QTest::newRow("quarter hour") << QByteArray("<+0530>-5:30") << QByteArray("<+0545>-5:45");
    QTest::newRow("with summer time rules") << QByteArray("<-10>10")
                                            << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3");
    // Summer time starts on day 1 at 0:00 and ends on day 365 at 25:00 summer time, which is
    // midnight standard time at the year's end. The zone therefore stays two hours ahead all year,
    // though its standard offset is one.
    QTest::newRow("summer time all year") << QByteArray("UTC0")
                                          << QByteArray("AAA-1BBB-2,J1/0,J365/25");
    QTest::newRow("back to the system's zone") << QByteArray("<+14>-14") << QByteArray();
}

// The system's clock follows a change of TZ while the program runs, as Qt's own local
// time does, even within the second whose texts are kept.
void TestPlateforme::fuseau_change_en_cours()
{
    QFETCH(QByteArray, avant);
    QFETCH(QByteArray, apres);

    const bool avait_tz = qEnvironmentVariableIsSet("TZ");
    const QByteArray tz = qgetenv("TZ");
    // A null array means that TZ is removed, which is how the last row asks for the system's zone.
    // An empty but non-null value would set TZ to an empty text instead, which is a different
    // setting.
    const auto regle = [](const QByteArray &valeur) {
        if (valeur.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", valeur);
    };
    // The guard puts TZ back on each way out, including the early return of a failing QCOMPARE,
    // and tzset makes the C library take up the restored value.
    const auto rend = qScopeGuard([&] {
        regle(avait_tz ? tz : QByteArray());
        tzset();
    });

    const QLocale fr(QLocale::French, QLocale::France);
    Horloge h;
    bool compare = false;
    // Read within one second of UTC, Qt's reading and the clock's are of the same
    // instant; a reading that straddles two seconds is done again.
    for (int essai = 0; essai < 50 && !compare; ++essai) {
        // The reading under the old zone fills the texts kept for the current second; TZ then
        // changes while the second usually does not. The next reading must follow the new zone
        // although its second is already known.
        regle(avant);
        h.date_et_heure_longues();
        regle(apres);
        const qint64 debut = QDateTime::currentSecsSinceEpoch();
        const auto lu = h.date_et_heure_longues();
        const QDateTime qt = QDateTime::currentDateTime();
        if (QDateTime::currentSecsSinceEpoch() != debut || qt.toSecsSinceEpoch() != debut)
            continue;
        QCOMPARE(lu, std::pair(date_qlocale(fr, qt.date()), heure_qlocale(fr, qt.time())));
        compare = true;
    }
    // Without this check, fifty attempts that each straddled two seconds would end the test with
    // nothing compared and still pass.
    QVERIFY(compare);
}

void TestPlateforme::fichiers_relus_data()
{
    QTest::addColumn<QString>("changement");
    QTest::addColumn<bool>("lisible");
    QTest::addColumn<QByteArray>("attendu");
    QTest::newRow("unchanged") << "rien" << true << QByteArray("avant, 1");
    QTest::newRow("edited in place, same size") << "meme taille" << true << QByteArray("apres, 2");
    QTest::newRow("edited in place, longer") << "plus long" << true << QByteArray("apres, beaucoup plus long");
    QTest::newRow("cut shorter") << "plus court" << true << QByteArray("av");
    QTest::newRow("replaced under the name") << "remplace" << true << QByteArray("un autre fichier");
    // A file left alone for a while is handed back from its last read: a change that
    // keeps its size and puts its time of modification back still shows (its time of
    // change moved).
    QTest::newRow("old file, same size, time put back") << "temps remis" << true << QByteArray("apres, 2");
    QTest::newRow("removed") << "supprime" << false << QByteArray();
    QTest::newRow("a named pipe in its place") << "tube" << false << QByteArray();
    QTest::newRow("a folder in its place") << "dossier" << false << QByteArray();
}

// A file read again and again by name gives its current bytes whatever happened to it
// between two reads, never blocks on a pipe, and keeps no more descriptors open than
// the files it reads.
void TestPlateforme::fichiers_relus()
{
    QFETCH(QString, changement);
    QFETCH(bool, lisible);
    QFETCH(QByteArray, attendu);
    QTemporaryDir dossier;
    const QString nom = dossier.filePath(QStringLiteral("modele.dat"));
    // The open mode decides what kind of change is made. WriteOnly empties the file first, while
    // ReadWrite keeps the same file and overwrites from its start, so "apres, 2" replaces the 8
    // bytes of "avant, 1" without changing the size. The result is true only when all the bytes
    // were accepted.
    const auto ecrit = [](const QString &chemin, const QByteArray &octets, QIODevice::OpenMode mode) {
        QFile f(chemin);
        return f.open(mode) && f.write(octets) == octets.size();
    };
    QVERIFY(ecrit(nom, "avant, 1", QIODevice::WriteOnly));
    // An hour old, for the rows that put its time back.
    const timespec vieux[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    if (changement == QLatin1String("temps remis")) {
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(nom).constData(), vieux, 0), 0);
        QTest::qSleep(1100);  // its time of change, which nothing can put back, a second old too
    }
    // Only the difference between two of these counts matters, since the process holds other
    // descriptors of its own.
    const auto descripteurs = [] { return QDir(QStringLiteral("/proc/self/fd")).count(); };
    FichiersRelus relus;
    QByteArray lu;
    QVERIFY(relus.lit(nom, lu));
    QCOMPARE(lu, QByteArray("avant, 1"));
    // Counted after the first read, so the descriptor that relus keeps for this file is included;
    // the last check of the slot relies on that.
    const auto ouverts = descripteurs();

    if (changement == QLatin1String("temps remis")) {
        QVERIFY(relus.lit(nom, lu));  // taken from the last read now
        QCOMPARE(lu, QByteArray("avant, 1"));
        QVERIFY(ecrit(nom, "apres, 2", QIODevice::ReadWrite));
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(nom).constData(), vieux, 0), 0);
    } else if (changement == QLatin1String("meme taille")) {
        QVERIFY(ecrit(nom, "apres, 2", QIODevice::ReadWrite));  // rewritten where it is
    } else if (changement == QLatin1String("plus long")) {
        QVERIFY(ecrit(nom, "apres, beaucoup plus long", QIODevice::ReadWrite));
    } else if (changement == QLatin1String("plus court")) {
        QVERIFY(QFile::resize(nom, 2));
    } else if (changement == QLatin1String("remplace")) {
        const QString autre = dossier.filePath(QStringLiteral("nouveau"));
        QVERIFY(ecrit(autre, "un autre fichier", QIODevice::WriteOnly));
        // The rename puts another file under the same name, while a descriptor still open on the
        // first would go on giving "avant, 1". The reader must notice that the name now leads
        // elsewhere.
        QCOMPARE(::rename(QFile::encodeName(autre).constData(), QFile::encodeName(nom).constData()), 0);
    } else if (changement == QLatin1String("supprime")) {
        QVERIFY(QFile::remove(nom));
    } else if (changement == QLatin1String("tube")) {
        QVERIFY(QFile::remove(nom));
        // No process opens this pipe for writing, so a plain blocking open for reading would hang
        // the test here.
        QCOMPARE(::mkfifo(QFile::encodeName(nom).constData(), 0600), 0);
    } else if (changement == QLatin1String("dossier")) {
        QVERIFY(QFile::remove(nom));
        QVERIFY(QDir().mkdir(nom));
    }
    // The first turn meets the change, and the next two check that the answer holds once the
    // reader has updated what it keeps. For an unreadable name lu must come back empty, not with
    // the bytes of the earlier read.
    for (int fois = 0; fois < 3; ++fois) {
        QCOMPARE(relus.lit(nom, lu), lisible);
        QCOMPARE(lu, attendu);
    }
    // When the file is still readable, one descriptor stays open for it, even after a replacement.
    // When it is gone or no longer a plain file, the kept descriptor must have been closed, hence
    // one fewer.
    QCOMPARE(descripteurs(), lisible ? ouverts : ouverts - 1);
}

void TestPlateforme::message_console()
{
    QTemporaryFile capture;
    QVERIFY(capture.open());
    // Standard error is redirected at descriptor level, so it is flushed first to keep earlier
    // buffered text out of the capture. The duplicate taken next is the only way back to the
    // original stream.
    std::fflush(stderr);
    const int ancien = ::dup(STDERR_FILENO);
    QVERIFY(ancien >= 0);
    QVERIFY(::dup2(capture.handle(), STDERR_FILENO) >= 0);
    boite_message_console()(QString::fromUtf8("le numero de port doit être compris entre 200 et 64000"));
    boite_message_console()(QStringLiteral("deux"));
    ::dup2(ancien, STDERR_FILENO);
    ::close(ancien);

    // The file is opened again by name to read from its start: the capture's own handle shares its
    // offset with the redirected standard error, which now stands after the written lines.
    QFile lu(capture.fileName());
    QVERIFY(lu.open(QIODevice::ReadOnly));
    QCOMPARE(lu.readAll(),
             QByteArray("le numero de port doit \xc3\xaatre compris entre 200 et 64000\ndeux\n"));
}

void TestPlateforme::echeancier_ordre_et_annulation()
{
    using namespace std::chrono_literals;
    Echeancier e;
    QList<int64_t> venues;
    e.sur_echeance([&](uint64_t cle, int64_t valeur) {
        venues << valeur;
        // A call may cancel a key due in the same pass and arm new ones.
        if (cle == 2) {
            // Keys 2 and 4 are both due at t + 40 ms, and 2 comes first because it was armed
            // first. Cancelling 4 from inside the call must still work, so value 40 never arrives.
            QVERIFY(e.annule(4));
            QVERIFY(e.arme(5, Echeancier::horloge::now() + 5ms, 50));
        }
    });
    const auto t = Echeancier::horloge::now();
    QVERIFY(e.arme(3, t + 60ms, 30));
    QVERIFY(e.arme(1, t + 20ms, 10));
    QVERIFY(e.arme(2, t + 40ms, 20));
    QVERIFY(e.arme(4, t + 40ms, 40));
    QVERIFY(e.arme(6, t + 30ms, 60));
    // An armed key keeps its deadline; a cancelled one never comes.
    QVERIFY(!e.arme(1, t + 1ms, 11));
    // The refused second arming asked for t + 1 ms; the deadline must still be the first one, and
    // value 11 must not appear among the results.
    QCOMPARE(*e.echeance(1), t + 20ms);
    QVERIFY(e.annule(6));
    QVERIFY(!e.annule(6));
    QVERIFY(!e.echeance(6));
    // Five keys were armed (3, 1, 2, 4, 6), the repeat of key 1 was refused and key 6 was
    // cancelled, which leaves four.
    QCOMPARE(e.nombre(), size_t(4));
    QTRY_COMPARE_WITH_TIMEOUT(e.nombre(), size_t(0), 2000);
    // Value 50 comes before 30 because key 5 is armed during the call at about 40 ms with 5 ms to
    // run, ahead of key 3 at 60 ms. Values 40 and 60 belong to cancelled keys.
    QCOMPARE(venues, (QList<int64_t>{10, 20, 50, 30}));
    // Nothing came early.
    QVERIFY(Echeancier::horloge::now() >= t + 60ms);
}

// Random arming, moving and cancelling, checked step by step against a plain ordered
// model; a burst of thousands of keys then goes and the schedule works on, smaller.
void TestPlateforme::echeancier_comme_un_modele()
{
    using namespace std::chrono_literals;
    Echeancier e;
    e.sur_echeance([](uint64_t, int64_t) { QFAIL("nothing is due within the test"); });
    const auto loin = Echeancier::horloge::now() + 1h;
    // The model keeps a rank beside each deadline because keys due at the same instant must come
    // in the order they were armed or moved.
    struct Attendu {
        Echeancier::horloge::time_point quand;
        uint64_t rang;
        int64_t valeur;
    };
    std::map<uint64_t, Attendu> modele;
    uint64_t rang = 0;
    // A fixed seed replays the same 20000 steps on each run, so a failure can be reproduced.
    QRandomGenerator hasard(20261218);
    for (int pas = 0; pas < 20000; ++pas) {
        // Keys far apart and close together, so that probes collide and wrap.
        const uint64_t cle = hasard.bounded(3) == 0 ? hasard.bounded(64) * 1024 : hasard.bounded(400);
        // Fifty possible deadlines shared among up to 463 distinct keys make ties common, so the
        // rank is put to use.
        const auto quand = loin + std::chrono::milliseconds(hasard.bounded(50));
        const int64_t valeur = hasard.bounded(1000);
        switch (hasard.bounded(4)) {
        case 0:
        case 1: {
            const bool libre = !modele.count(cle);
            // Arming succeeds only for a free key. On refusal the model is left alone too, so the
            // later checks show that the old deadline and value were kept.
            QCOMPARE(e.arme(cle, quand, valeur), libre);
            if (libre)
                modele[cle] = {quand, rang++, valeur};
            break;
        }
        case 2:
            // Unlike arme, repousse takes a key whether it is armed or not, replaces its deadline
            // and value, and gives it a new rank, which places it behind the keys already waiting
            // for the same instant.
            e.repousse(cle, quand, valeur);
            modele[cle] = {quand, rang++, valeur};
            break;
        default:
            QCOMPARE(e.annule(cle), modele.erase(cle) == 1);
        }
        QCOMPARE(e.nombre(), modele.size());
        const auto vue = e.echeance(cle);
        QCOMPARE(bool(vue), modele.count(cle) == 1);
        if (vue)
            QVERIFY(*vue == modele[cle].quand);
    }
    std::vector<std::pair<uint64_t, Attendu>> ordre(modele.begin(), modele.end());
    std::sort(ordre.begin(), ordre.end(), [](const auto &a, const auto &b) {
        return a.second.quand != b.second.quand ? a.second.quand < b.second.quand : a.second.rang < b.second.rang;
    });
    std::size_t k = 0;
    bool dans_l_ordre = true;
    e.parcourt([&](uint64_t cle, int64_t valeur) {
        // The outcome is gathered in a flag because a failing QVERIFY inside the lambda would
        // return from the lambda alone. The bound on k comes before the indexing, so an extra
        // entry makes the flag false without reading past the end.
        dans_l_ordre = dans_l_ordre && k < ordre.size() && ordre[k].first == cle && ordre[k].second.valeur == valeur;
        ++k;
        return false;
    });
    QVERIFY(dans_l_ordre);
    QCOMPARE(k, ordre.size());

    for (const auto &[cle, attendu] : modele)
        QVERIFY(e.annule(cle));
    // Shifting by 20 leaves the low 20 bits of each key at zero, so the keys differ only in their
    // higher bits, and a spread based on low bits alone would pile them together. The largest,
    // 20000 << 20, needs more than 32 bits.
    for (uint64_t cle = 1; cle <= 20000; ++cle)
        QVERIFY(e.arme(cle << 20, loin + std::chrono::milliseconds(cle % 7)));
    QCOMPARE(e.nombre(), size_t(20000));
    for (uint64_t cle = 1; cle <= 20000; ++cle)
        QVERIFY(e.annule(cle << 20));
    QCOMPARE(e.nombre(), size_t(0));
    QVERIFY(e.arme(7, loin, 70));
    QVERIFY(!e.arme(7, loin, 71));
    QVERIFY(*e.echeance(7) == loin);
    QVERIFY(e.annule(7));
}

// A relayed signal reaches its own action, from the event loop and not from the
// handler. Past the pipe's capacity the handler's write fails: it must neither block
// nor leave that failure in errno for the code the signal interrupted.
void TestPlateforme::signal_par_la_boucle()
{
    auto premiers = std::make_shared<int>(0);
    auto seconds = std::make_shared<int>(0);
    const auto relais_premiers = relaie_signaux({SIGUSR1}, 0, [premiers] { ++*premiers; });
    const auto relais_seconds = relaie_signaux({SIGUSR2}, 0, [seconds] { ++*seconds; });
    QVERIFY(relais_premiers);
    QVERIFY(relais_seconds);

    // The kernel's default pipe holds sixteen pages.
    const long au_dela = 16 * ::sysconf(_SC_PAGESIZE) + 1000;
    for (long i = 0; i < au_dela; ++i) {
        errno = ERANGE;
        ::raise(SIGUSR1);
        if (errno != ERANGE)
            QFAIL(qPrintable(QStringLiteral("errno %1 after signal %2").arg(errno).arg(i)));
    }
    QCOMPARE(*premiers, 0);
    QTRY_COMPARE(*premiers, 1);
    QCOMPARE(*seconds, 0);

    ::raise(SIGUSR2);
    QTRY_COMPARE(*seconds, 1);
    QCOMPARE(*premiers, 1);
}

TORVANE_TEST_MAIN(TestPlateforme)
#include "tst_plateforme.moc"
