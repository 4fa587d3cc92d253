#include "access/code_acces.h"

#include "core/serveur.h"

#include <cmath>

namespace {

// Value of a digit character; anything else counts as 0.
int32_t valeur_chiffre(QChar c)
{
    return (c >= u'0' && c <= u'9') ? c.unicode() - u'0' : 0;
}

// The code digit named by a position character "1".."6"; 0 for anything else.
int32_t operande(QChar position, const QString &code)
{
    if (position < u'1' || position > u'6')
        return 0;
    return valeur_chiffre(code.at(position.unicode() - u'1'));
}

} // namespace

QString tire_code(Serveur &s)
{
    QString code;
    code.reserve(6);
    for (int i = 0; i < 6; ++i)
        code.append(QChar(u'1' + static_cast<int>(std::floor(9 * s.hasard.suivant()))));
    s.acces.code_emis = code;
    return code;
}

int32_t evalue_formule(const QString &formule, const QString &code)
{
    if (code.size() != 6)
        return 0;
    // The formula table holds ten positions; what lies beyond them takes no part.
    const QString f = formule.left(10);
    const auto caractere = [&f](qsizetype i) { return i < f.size() ? f.at(i) : QChar(); };
    int32_t resultat = operande(caractere(0), code);
    for (qsizetype j = 1; j < f.size(); j += 2) {
        const int32_t valeur = operande(caractere(j + 1), code);
        if (f.at(j) == u'+')
            resultat += valeur;
        else if (f.at(j) == u'*')
            resultat *= valeur;
    }
    return resultat;
}

std::optional<int16_t> calcule_code(Serveur &s, const QString &code)
{
    if (code.size() != 6)
        return int16_t{0};
    const int32_t resultat = evalue_formule(s.reglages.formule, code);
    s.acces.code_emis.clear();
    if (resultat < -32768 || resultat > 32767)
        return std::nullopt;
    return static_cast<int16_t>(resultat);
}
