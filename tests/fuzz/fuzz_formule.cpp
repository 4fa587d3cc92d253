// Fuzz target for the formula evaluation and the code insertion: any formula, code and
// page must neither crash them nor give another result than a plain reading of the rules.
// Input: one byte of formula length (mod 17), the formula, six bytes of code, the page.
#include "access/code_acces.h"
#include "access/page_commande.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void verifie(bool condition, const char *quoi)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", quoi);
        std::abort();
    }
}

// Positions below count from 1, as in the rules; position 0 and positions past the end
// are empty characters.
QChar car(const QString &s, qsizetype k)
{
    return (k >= 1 && k <= s.size()) ? s.at(k - 1) : QChar();
}

int32_t valeur_car(QChar c)
{
    return (c >= u'0' && c <= u'9') ? c.unicode() - u'0' : 0;
}

// The digit of the code at the position that a formula character names.
int32_t ref_operande(QChar position, const QString &code)
{
    const qsizetype k = QStringLiteral("123456").indexOf(position) + 1;
    return valeur_car(car(code, k));
}

int32_t ref_formule(const QString &formule, const QString &code)
{
    if (code.size() != 6)
        return 0;
    const QString table = formule.left(10);
    int32_t resultat = ref_operande(car(table, 1), code);
    for (qsizetype j = 2; j <= table.size(); j += 2) {
        const int32_t operande = ref_operande(car(table, j + 1), code);
        if (car(table, j) == u'+')
            resultat = resultat + operande;
        else if (car(table, j) == u'*')
            resultat = resultat * operande;
    }
    return resultat;
}

QString de_a(const QString &s, qsizetype a, qsizetype b)
{
    return b < a ? QString() : s.mid(a - 1, b - a + 1);
}

// The insertion rule, scanned forward as written.
QString ref_insere(const QString &marque, const QString &valeur, const QString &texte)
{
    const qsizetype n = texte.size(), L = marque.size();
    qsizetype p = 1;
    for (qsizetype k = 1; k <= n - L; ++k)
        if (de_a(texte, k, k + L - 1) == marque)
            p = k;
    qsizetype d = 1;
    for (qsizetype k = p; k <= n - L; ++k) {
        if (car(texte, k) == u'<') {
            d = k;
            break;
        }
    }
    if (p != 1 && d != 1)
        return de_a(texte, 1, p + L) + valeur + de_a(texte, d, n);
    return texte;
}

void essaie_formule(const QString &formule, const QString &code, bool chiffres)
{
    const int32_t r = evalue_formule(formule, code);
    verifie(r == ref_formule(formule, code), "evalue_formule follows the rule");
    if (chiffres)
        verifie(r >= 0 && r <= 59049, "a code of digits gives 0..9^5");
}

void essaie_insertion(const QString &marque, const QString &valeur, const QString &texte)
{
    QString t = texte;
    insere_apres_marque(marque, valeur, t);
    verifie(t == ref_insere(marque, valeur, texte), "insere_apres_marque follows the rule");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *donnees, size_t taille)
{
    const QByteArray octets(reinterpret_cast<const char *>(donnees), static_cast<qsizetype>(taille));
    const qsizetype lf = octets.isEmpty() ? 0 : static_cast<uchar>(octets[0]) % 17;
    const QByteArray brute = octets.mid(1, lf);
    const QByteArray code_brut = octets.mid(1 + lf, 6);
    const QString formule = QString::fromLatin1(brute);
    const QString code = QString::fromLatin1(code_brut);
    const QString page = QString::fromLatin1(octets.mid(1 + lf + 6));

    essaie_formule(formule, code, false);
    QString code_chiffres, grammaticale;
    for (const char c : code_brut)
        code_chiffres += QChar(u'0' + static_cast<uchar>(c) % 10);
    for (qsizetype i = 0; i < brute.size(); ++i) {
        const uchar c = static_cast<uchar>(brute[i]);
        grammaticale += i % 2 == 0 ? QChar(u'1' + c % 6) : QChar(c % 2 ? u'*' : u'+');
    }
    const bool six = code_chiffres.size() == 6;
    essaie_formule(formule, code_chiffres, six);
    essaie_formule(grammaticale, code_chiffres, six);

    essaie_insertion(marque_code, QStringLiteral("123456"), page);
    // A marker cut from the page itself, so that it occurs, and the formula as a value
    // that may hold markers and tags of its own.
    if (code_brut.size() == 6 && !page.isEmpty()) {
        const qsizetype debut = static_cast<uchar>(code_brut[0]) % page.size();
        const QString marque = page.mid(debut, 1 + static_cast<uchar>(code_brut[1]) % 6);
        essaie_insertion(marque, formule, page);
    }
    return 0;
}
