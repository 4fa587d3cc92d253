// The access code, the formula, the insertion after the marker and the command page.
#include "support/principal.h"
#include "access/code_acces.h"
#include "access/page_commande.h"
#include "core/serveur.h"
#include "platform/reseau/sockets.h"
#include "support/attendus.h"
#include "support/banc.h"

#include <QtTest>

// Follows an access code from its draw to its use: the formula that turns it into an expected
// answer, the table holding one code per address, and the command page that shows it after a
// marker. Some tests call the functions directly on the state `banc.s`; the others start the
// server with `demarre` and send it requests over loopback. The server shares that state with the
// test, which can thus read the code just drawn or change a source between two requests. Pages are
// then compared byte for byte with `page_attendue`, which needs the code that page was made with,
// since a later page replaces it.
class TestAcces : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs the private slots in the order declared here. A slot ending in `_data` is not a
    // test: it fills the table from which the slot of the same name is run once per row.
    void evalue_formule_data();
    void evalue_formule();
    void calcule_consomme_le_code();
    void tirages_equitables();
    void un_code_par_adresse();
    void insere_apres_marque_data();
    void insere_apres_marque();
    void page_commande_par_le_reseau();
    void modeles_defaillants_data();
    void modeles_defaillants();
    void place_du_code_data();
    void place_du_code();
    void page_suit_ses_sources_data();
    void page_suit_ses_sources();
    void page_en_file_garde_son_code();
};

namespace {

// The command page as the plain rule makes it: the templates as they are on disk, the
// site name and the catalogue escaped, the code after the marker, the header, all
// turned to Latin-1 at the end.
QByteArray page_attendue(Banc &banc, const QString &code)
{
    QString page = QString::fromLatin1(banc.lit("debut_page1.dat")) + u' ' + banc.s.reglages.nom_site + u' '
                   + QString::fromLatin1(banc.lit("suite_page1.dat"));
    for (int i = 0; i < banc.s.catalogue.nb_commandes; ++i)
        page += "Commande : <option>" + banc.s.catalogue.liste_commandes[static_cast<size_t>(i)].toHtmlEscaped()
                + "</option>\r\n";
    page += QString::fromLatin1(banc.lit("fin_page.dat"));
    ::insere_apres_marque(marque_code, code, page);
    // The command page's header has one more line after the status line.
    QString tete = banc.s.entete_http;
    tete.insert(tete.indexOf(QLatin1StringView("\r\n")) + 2, QLatin1StringView("Cache-Control: no-store\r\n"));
    return (tete + page).toLatin1();
}

const QByteArray demande_page = "GET /domotique.htm HTTP/1.1\r\n\r\n";

} // namespace

// Digits of the formula are positions in the code, counted from 1, and the signs between them
// apply strictly left to right without precedence.
void TestAcces::evalue_formule_data()
{
    QTest::addColumn<QString>("formule");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("resultat");
    QTest::newRow("vide") << "" << "123456" << 0;
    QTest::newRow("un chiffre") << "3" << "123456" << 3;
    QTest::newRow("gauche a droite") << "1+2*3" << "234567" << 20;  // (2+3)*4, not 2+3*4
    QTest::newRow("position repetee") << "1+1+1" << "712345" << 21;
    // A missing last operand counts as 0, so a final "+" changes nothing, while the final "*" of
    // the next row gives (1+2)*0 = 0.
    QTest::newRow("finit par +") << "1+2+" << "123456" << 3;
    QTest::newRow("finit par *") << "1+2*" << "123456" << 0;
    QTest::newRow("dix caracteres, +") << "1+2+3+4+5+" << "111111" << 5;
    QTest::newRow("dix caracteres, *") << "1+2+3+4+5*" << "111111" << 0;
    // Only the first ten characters of a formula are read: the sixth operand, worth 9 here, is
    // dropped and the result is 5 rather than 14.
    QTest::newRow("plus de dix") << "1+2+3+4+5+6" << "111119" << 5;
    // A position past the sixth digit is worth 0, hence 0+1 = 1. A position that is not a digit,
    // two rows below, is worth 0 as well.
    QTest::newRow("position hors code") << "7+1" << "123456" << 1;
    QTest::newRow("operateur inconnu") << "1-2" << "523456" << 5;
    QTest::newRow("position non chiffre") << "1+a" << "523456" << 5;
    // The largest result is 9 to the fifth power, 59049. It fits the int returned here but not the
    // 16-bit answer, which `calcule_consomme_le_code` relies on.
    QTest::newRow("maximum") << "1*2*3*4*5" << "999999" << 59049;
    QTest::newRow("code de 5 caracteres") << "1+2" << "12345" << 0;
}

void TestAcces::evalue_formule()
{
    QFETCH(QString, formule);
    QFETCH(QString, code);
    QFETCH(int, resultat);
    // The `::` is required: inside the class the plain name means this test slot, which hides the
    // function under test.
    QCOMPARE(::evalue_formule(formule, code), resultat);
}

void TestAcces::calcule_consomme_le_code()
{
    Banc banc(false);
    banc.s.reglages.formule = "1+2";
    QCOMPARE(calcule_code(banc.s, banc.s.acces.code_emis), std::optional<int16_t>(0));
    banc.s.acces.code_emis = "345678";
    // Positions 1 and 2 hold 3 and 4, hence 7. The call also empties the code, so the same call
    // made again just below has no code left and gives 0.
    QCOMPARE(calcule_code(banc.s, banc.s.acces.code_emis), std::optional<int16_t>(7));
    QVERIFY(banc.s.acces.code_emis.isEmpty());
    QCOMPARE(calcule_code(banc.s, banc.s.acces.code_emis), std::optional<int16_t>(0));
    // A result beyond 16 bits matches no answer, and the code is consumed all the same.
    banc.s.reglages.formule = "1*2*3*4*5";
    banc.s.acces.code_emis = "999999";
    QCOMPARE(calcule_code(banc.s, banc.s.acces.code_emis), std::nullopt);
    QVERIFY(banc.s.acces.code_emis.isEmpty());
}

void TestAcces::tirages_equitables()
{
    Banc banc(false);
    // A fixed seed makes the draws the same on each run, so the bounds below cannot fail by chance
    // on one run and pass on the next.
    banc.s.hasard.graine(12345);
    constexpr int tirages = 90000;
    std::array<std::array<int, 9>, 6> compte {};
    QString precedent;
    for (int i = 0; i < tirages; ++i) {
        const QString code = tire_code(banc.s);
        QCOMPARE(code.size(), 6);
        QCOMPARE(banc.s.acces.code_emis, code);
        for (int p = 0; p < 6; ++p) {
            // Codes use the digits 1 to 9, never 0; subtracting '1' gives the column 0 to 8,
            // checked before it serves as an index.
            const int chiffre = code.at(p).unicode() - u'1';
            QVERIFY(chiffre >= 0 && chiffre < 9);
            ++compte[p][chiffre];
        }
    }
    // 10,000 expected per cell; a fair generator stays within 5 % (about 5 sigma).
    for (const auto &position : compte)
        for (const int n : position)
            QVERIFY2(n > 9500 && n < 10500, qPrintable(QString::number(n)));
}

void TestAcces::insere_apres_marque_data()
{
    QTest::addColumn<QString>("texte");
    QTest::addColumn<QString>("attendu");
    // The code goes one character after "clef--", past the ">", and replaces everything up to the
    // next "<": here the six dashes.
    QTest::newRow("commentaire") << "<p><!--clef-->------</p>........" << "<p><!--clef-->123456</p>........";
    // The last marker of the text is the one used; the first keeps what follows it.
    QTest::newRow("deux marques") << "a<!--clef-->x<b><!--clef-->y</b>......" << "a<!--clef-->x<b><!--clef-->123456</b>......";
    // The character after the marker is kept whatever it is, and the search for "<" starts on that
    // same character. When it is a "<" it therefore appears twice, before and after the code.
    QTest::newRow("suivie de <") << "xclef--<b>......" << "xclef--<123456<b>......";
    // A marker that starts the text is ignored, and the text stays as it was.
    QTest::newRow("en position 1") << "clef-->--</b>......" << "clef-->--</b>......";
    QTest::newRow("sans <") << "x<!--clef-->------ fin de page" << "x<!--clef-->------ fin de page";
    // A "<" among the last six characters does not count: "<abcd" is five characters long, so
    // nothing is inserted. In the next row "<abcdef" is seven long, its "<" stands just before the
    // last six, and the code goes in.
    QTest::newRow("< dans les six derniers") << "x<!--clef-->---<abcd" << "x<!--clef-->---<abcd";
    QTest::newRow("< juste avant les six derniers") << "x<!--clef-->---<abcdef" << "x<!--clef-->123456<abcdef";
    QTest::newRow("marque finissant le texte") << "x<b>clef--" << "x<b>clef--";
    QTest::newRow("vide") << "" << "";
    QTest::newRow("sans marque") << "<html></html>" << "<html></html>";
}

void TestAcces::insere_apres_marque()
{
    QFETCH(QString, texte);
    QFETCH(QString, attendu);
    ::insere_apres_marque(marque_code, "123456", texte);
    QCOMPARE(texte, attendu);
}

// Each address has its own outstanding code; using one leaves the others. The table
// keeps the addresses whose codes were drawn last, and the code shown for an address
// without one is the last drawn while it is outstanding.
void TestAcces::un_code_par_adresse()
{
    Banc banc(false);
    banc.s.reglages.formule = "1";
    // Room for two codes only, so the third address drawn below has to push one out.
    banc.s.acces.codes_max = 2;
    const QString a = tire_code(banc.s, "10.0.0.1");
    const QString b = tire_code(banc.s, "10.0.0.2");
    QCOMPARE(code_de(banc.s, "10.0.0.1"), a);
    QCOMPARE(code_montre(banc.s, "10.0.0.9"), b);
    // A new page for an address replaces its code and makes it the newest.
    const QString a2 = tire_code(banc.s, "10.0.0.1");
    QCOMPARE(code_de(banc.s, "10.0.0.1"), a2);
    const QString c = tire_code(banc.s, "10.0.0.3");
    QCOMPARE(code_de(banc.s, "10.0.0.2"), QString());  // drawn longest ago, forgotten
    QCOMPARE(banc.s.acces.codes.size(), std::size_t(2));
    // Using the last drawn code empties code_emis; another address's stays.
    const CodeEvalue pris = consomme_code(banc.s, "10.0.0.3");
    QVERIFY(pris.en_attente);
    // The formula is "1", so the expected answer is simply the first digit of the code.
    QCOMPARE(pris.attendu, std::optional<int16_t>(c.at(0).unicode() - u'0'));
    QVERIFY(banc.s.acces.code_emis.isEmpty());
    QCOMPARE(code_montre(banc.s, "10.0.0.3"), QString());
    QCOMPARE(code_montre(banc.s, "10.0.0.1"), a2);
    // Reading the expected answer this way leaves the code outstanding, as the next line checks;
    // `consomme_code` would remove it.
    QCOMPARE(valeur_sans_consommer(banc.s, "10.0.0.1"), std::optional<int16_t>(a2.at(0).unicode() - u'0'));
    QCOMPARE(code_de(banc.s, "10.0.0.1"), a2);
    QVERIFY(!consomme_code(banc.s, "10.0.0.3").en_attente);
    QVERIFY(consomme_code(banc.s, "10.0.0.1").en_attente);
    // The table and its index must empty together; an entry left in either would outlive its code.
    QVERIFY(banc.s.acces.codes.empty() && banc.s.acces.index_codes.isEmpty());
}

void TestAcces::page_commande_par_le_reseau()
{
    Banc banc;
    QVERIFY(banc.demarre("source=Maison & <b>\r\n"));
    const QByteArray page = requete(banc, "GET /domotique.htm HTTP/1.1\r\nHost: x\r\n\r\n");
    const QString code = banc.s.acces.code_emis;
    QCOMPARE(code.size(), 6);
    QByteArray fin = banc.lit("fin_page.dat");
    fin.replace("<!--clef-->------<", "<!--clef-->" + code.toLatin1() + "<");
    QCOMPARE(page, entete_page_commande + banc.lit("debut_page1.dat") + " Maison & <b> "
                       + banc.lit("suite_page1.dat")
                       + "Commande : <option>eclairage_salon.bat</option>\r\n"
                         "Commande : <option>volets_fermer.bat</option>\r\n"
                       + fin);
    // The code is the requesting address's.
    QCOMPARE(code_de(banc.s, "127.0.0.1"), code);
    QCOMPARE(page, banc.s.acces.page_reponse);
    // A second page replaces the code; an edited template shows at once.
    banc.ecrit("suite_page1.dat", "<select name=\"Device\">\r\n");
    const QByteArray seconde = requete(banc, "GET /a/domotique.htm HTTP/1.1\r\n\r\n");
    QVERIFY(seconde.contains("<!--clef-->" + banc.s.acces.code_emis.toLatin1() + "<"));
    QVERIFY(seconde.contains(" <select name=\"Device\">\r\nCommande : "));
    QVERIFY(banc.entrees_erreurs().isEmpty());
}

void TestAcces::modeles_defaillants_data()
{
    QTest::addColumn<QString>("modele");
    QTest::addColumn<QByteArray>("contenu");
    QTest::addColumn<bool>("absent");
    QTest::newRow("debut absent") << "debut_page1.dat" << QByteArray() << true;
    QTest::newRow("fin absente") << "fin_page.dat" << QByteArray() << true;
    QTest::newRow("fin vide") << "fin_page.dat" << QByteArray() << false;
    // The length is given because the content starts with a null byte, at which a plain C string
    // would end.
    QTest::newRow("binaire") << "fin_page.dat" << QByteArray("\0\xff\x01<clef--", 9) << false;
}

// A missing template ends on the error path with the code outstanding; an empty or
// binary one still gives a page.
void TestAcces::modeles_defaillants()
{
    QFETCH(QString, modele);
    QFETCH(QByteArray, contenu);
    QFETCH(bool, absent);
    Banc banc;
    QVERIFY(banc.demarre());
    if (absent)
        QFile::remove(banc.chemin(modele));
    else
        banc.ecrit(modele, contenu);
    const QByteArray demande = "GET /domotique.htm HTTP/1.1\r\n\r\n";
    const QByteArray page = requete(banc, demande);
    QCOMPARE(banc.s.acces.code_emis.size(), 6);
    if (absent) {
        QCOMPARE(page, QByteArray());
        QCOMPARE(banc.entrees_erreurs(), QStringList{"erreur dans le traitement " + QString::fromLatin1(demande)});
    } else {
        QVERIFY(page.startsWith(entete_page_commande));
        QVERIFY(page.endsWith(contenu));
    }
}

void TestAcces::place_du_code_data()
{
    QTest::addColumn<QString>("modele");
    QTest::addColumn<QByteArray>("contenu");
    // A null array leaves the templates as they are. The row "fin vide" passes an empty but
    // non-null one, which does overwrite the file; `isNull` tells the two apart.
    QTest::newRow("modeles livres") << "fin_page.dat" << QByteArray();
    QTest::newRow("deux marques") << "fin_page.dat" << QByteArray("a<!--clef-->x<b><!--clef-->y</b>......");
    QTest::newRow("suivie de <") << "fin_page.dat" << QByteArray("xclef--<b>......");
    QTest::newRow("sans <") << "fin_page.dat" << QByteArray("x<!--clef-->------ fin de page");
    QTest::newRow("< dans les six derniers") << "fin_page.dat" << QByteArray("x<!--clef-->---<abcd");
    QTest::newRow("< juste avant les six derniers") << "fin_page.dat" << QByteArray("x<!--clef-->---<abcdef");
    QTest::newRow("marque finissant la page") << "fin_page.dat" << QByteArray("x<b>clef--");
    QTest::newRow("fin vide") << "fin_page.dat" << QByteArray("");
    QTest::newRow("sans marque") << "fin_page.dat" << QByteArray("<html></html>");
    QTest::newRow("binaire") << "fin_page.dat" << QByteArray("\0\xff\x01<clef--", 9);
    // With a marker in an earlier template, the code still goes to the one in the end template,
    // the last of the page. The same holds for the next row, whose marker opens the page.
    QTest::newRow("marque aussi avant") << "suite_page1.dat" << QByteArray("<b><!--clef-->x</b>\xe9");
    QTest::newRow("marque en tete de page") << "debut_page1.dat" << QByteArray("clef--<p>");
}

// Wherever the templates put the marker, the code stands where the insertion rule puts
// it in the whole page, on the first page made of them and on the next.
void TestAcces::place_du_code()
{
    QFETCH(QString, modele);
    QFETCH(QByteArray, contenu);
    Banc banc;
    QVERIFY(banc.demarre("source=Maison\r\n"));
    if (!contenu.isNull())
        banc.ecrit(modele, contenu);
    for (int fois = 0; fois < 2; ++fois) {
        const QByteArray page = requete(banc, demande_page);
        QCOMPARE(page, page_attendue(banc, banc.s.acces.code_emis));
    }
}

void TestAcces::page_suit_ses_sources_data()
{
    QTest::addColumn<QString>("changement");
    QTest::newRow("rien") << "rien";
    QTest::newRow("modele reecrit, meme taille") << "modele reecrit, meme taille";
    QTest::newRow("modele plus court") << "modele plus court";
    QTest::newRow("nom du site") << "nom du site";
    QTest::newRow("nom du site modifie sur place") << "nom du site modifie sur place";
    QTest::newRow("nom hors Latin-1") << "nom hors Latin-1";
    QTest::newRow("commande renommee") << "commande renommee";
    QTest::newRow("commande modifiee sur place") << "commande modifiee sur place";
    QTest::newRow("catalogue plus court") << "catalogue plus court";
    QTest::newRow("commande hors Latin-1") << "commande hors Latin-1";
    QTest::newRow("entete") << "entete";
    QTest::newRow("entete modifie sur place") << "entete modifie sur place";
}

// A page is made again as soon as what it is made of changed, whichever way it
// changed; characters above U+00FF go out as "?".
void TestAcces::page_suit_ses_sources()
{
    QFETCH(QString, changement);
    Banc banc;
    QVERIFY(banc.demarre("source=Maison\r\n"));
    const QByteArray premiere = requete(banc, demande_page);
    const QString premier = banc.s.acces.code_emis;
    QCOMPARE(premiere, page_attendue(banc, premier));
    auto &s = banc.s;
    if (changement == QLatin1String("modele reecrit, meme taille")) {
        // The new text has the same length and is written into the existing file, so the file's
        // size cannot reveal the change.
        QByteArray fin = banc.lit("fin_page.dat");
        fin.replace("Journal du mois", "Journal du MOIS");
        QFile f(banc.chemin("fin_page.dat"));
        QVERIFY(f.open(QIODevice::ReadWrite) && f.write(fin) == fin.size());  // rewritten where it is
    } else if (changement == QLatin1String("modele plus court")) {
        banc.ecrit("debut_page1.dat", "<h1>");
    } else if (changement == QLatin1String("nom du site")) {
        s.reglages.nom_site = QStringLiteral("Chalet & <co>");
    } else if (changement == QLatin1String("nom du site modifie sur place")) {
        s.reglages.nom_site[0] = u'm';
    } else if (changement == QLatin1String("nom hors Latin-1")) {
        // "é" exists in Latin-1 and goes out unchanged; the two characters after it do not.
        s.reglages.nom_site = QString::fromUtf8("Mais\xc3\xa9 \xc4\x80 \xf0\x9f\x8f\xa0");
    } else if (changement == QLatin1String("commande renommee")) {
        s.catalogue.liste_commandes[1] = QStringLiteral("volets \"tout\".bat");
    } else if (changement == QLatin1String("commande modifiee sur place")) {
        s.catalogue.liste_commandes[0][0] = u'E';
    } else if (changement == QLatin1String("catalogue plus court")) {
        // The list itself keeps its entries.
        s.catalogue.nb_commandes = 1;
    } else if (changement == QLatin1String("commande hors Latin-1")) {
        s.catalogue.liste_commandes[0] = QString::fromUtf8("\xc5\x93uf.bat");
    } else if (changement == QLatin1String("entete")) {
        s.entete_http = QString::fromUtf8("HTTP/1.0 200 OK \r\nX-Essai: \xc4\x93\r\n\r\n");
    } else if (changement == QLatin1String("entete modifie sur place")) {
        // Index 5 is the "1" of "HTTP/1.0": the length stays the same and only one character
        // differs.
        s.entete_http[5] = u'2';
    }
    const QByteArray seconde = requete(banc, demande_page);
    // The expected page is built after the change, from the sources as they stand now and with the
    // second page's code.
    QCOMPARE(seconde, page_attendue(banc, banc.s.acces.code_emis));
    // The change shows in the page (the row tests something).
    QCOMPARE(page_attendue(banc, premier) == premiere, changement == QLatin1String("rien"));
    QVERIFY(banc.entrees_erreurs().isEmpty());
}

// An answer still queued keeps its own code while the next page is made for another
// address.
void TestAcces::page_en_file_garde_son_code()
{
    Banc banc;
    QVERIFY(banc.demarre());
    // Far more than the loopback connection holds: most of it waits in the send queue.
    banc.ecrit("suite_page1.dat", QByteArray(16 << 20, 'x'));
    // This client sends its request and does not read until the end of the test, which keeps its
    // answer in the queue.
    Client lent(banc, banc.port());
    lent.envoie(demande_page);
    QVERIFY(banc.attends([&] { return !code_de(banc.s, "127.0.0.1").isEmpty(); }));
    const QString premier = code_de(banc.s, "127.0.0.1");
    QVERIFY(banc.s.HTTP_serveur->envoi_en_cours(banc.s.connexions.compteur_connexions));
    // Asked from another loopback address and read in full while the first answer is still
    // waiting. If both shared one page buffer, the first client would receive the second code.
    const QByteArray autre = requete(banc, demande_page, 5000, "127.0.0.2");
    const QString second = code_de(banc.s, "127.0.0.2");
    QCOMPARE(autre, page_attendue(banc, second));
    QCOMPARE(lent.lit_jusqu_a_fermeture(20000), page_attendue(banc, premier));
}

// The main function made here installs the event dispatcher before the application object exists,
// as Qt requires. The moc output is included below because the Q_OBJECT class is declared in a
// .cpp file.
TORVANE_TEST_MAIN(TestAcces)
#include "tst_acces.moc"
