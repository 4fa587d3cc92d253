#include "access/code_acces.h"

#include "access/connus.h"
#include "core/limites.h"

#include "core/serveur.h"

#include <algorithm>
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
    // Position "1" is index 0; evalue_formule passes only codes of six characters, which keeps
    // at() in range.
    return valeur_chiffre(code.at(position.unicode() - u'1'));
}

} // namespace

QString tire_code(Serveur &s, const QString &adresse_pair)
{
    // Keyed by source: an IPv6 host holds one code for its whole /64.
    const QString adresse = source_entrees(adresse_pair);
    char16_t chiffres[6];
    for (char16_t &c : chiffres)
        c = static_cast<char16_t>(u'1' + static_cast<int>(std::floor(9 * s.hasard.suivant())));
    const QString code(reinterpret_cast<const QChar *>(chiffres), 6);
    Acces &a = s.acces;
    a.code_emis = code;
    a.adresse_code_emis = adresse;
    // The address's entry moves to the newest end, its node reused.
    if (const auto it = a.index_codes.constFind(adresse); it != a.index_codes.cend()) {
        (*it)->code = code;
        a.codes.splice(a.codes.end(), a.codes, *it);
        return code;
    }
    // The code drawn longest ago goes; a known device's, never for a stranger's.
    const bool connu = appareil_connu(s, adresse);
    for (auto it = a.codes.begin();
         it != a.codes.end() && a.codes.size() >= static_cast<size_t>(std::max<qsizetype>(a.codes_max, 1));) {
        if (!connu && appareil_connu(s, it->adresse)) {
            ++it;
            continue;
        }
        a.index_codes.remove(it->adresse);
        it = a.codes.erase(it);
    }
    a.codes.push_back({adresse, code});
    a.index_codes.insert(adresse, std::prev(a.codes.end()));
    return code;
}

QString code_de(const Serveur &s, const QString &adresse)
{
    const auto it = s.acces.index_codes.constFind(source_entrees(adresse));
    return it == s.acces.index_codes.cend() ? QString() : (*it)->code;
}

QString code_montre(const Serveur &s, const QString &adresse)
{
    const auto it = s.acces.index_codes.constFind(source_entrees(adresse));
    return it == s.acces.index_codes.cend() ? s.acces.code_emis : (*it)->code;
}

CodeEvalue consomme_code(Serveur &s, const QString &adresse_pair)
{
    const QString adresse = source_entrees(adresse_pair);
    Acces &a = s.acces;
    const auto it = a.index_codes.find(adresse);
    if (it == a.index_codes.end())
        return {.en_attente = false, .attendu = int16_t{0}};
    const QString code = (*it)->code;
    a.codes.erase(*it);
    a.index_codes.erase(it);
    if (a.adresse_code_emis == adresse)
        a.code_emis.clear();
    const int32_t resultat = evalue_formule(s.reglages.formule, code);
    if (resultat < -32768 || resultat > 32767)
        return {.en_attente = true, .attendu = std::nullopt};
    return {.en_attente = true, .attendu = static_cast<int16_t>(resultat)};
}

std::optional<int16_t> valeur_sans_consommer(const Serveur &s, const QString &adresse)
{
    const QString code = code_de(s, adresse);
    if (code.size() != 6)
        return std::nullopt;
    const int32_t resultat = evalue_formule(s.reglages.formule, code);
    if (resultat < -32768 || resultat > 32767)
        return std::nullopt;
    return static_cast<int16_t>(resultat);
}

int32_t evalue_formule(const QString &formule, const QString &code)
{
    if (code.size() != 6)
        return 0;
    // The formula table holds ten positions; what lies beyond them takes no part.
    const QString f = formule.left(10);
    const auto caractere = [&f](qsizetype i) { return i < f.size() ? f.at(i) : QChar(); };
    // With "1+2*3" and code "234567": 2, then 2 + 3 = 5, then 5 * 4 = 20, as * has no precedence.
    // At most five digits combine, and 9 * 9 * 9 * 9 * 9 = 59049 fits int32_t but not int16_t.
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

bool formule_sans_effet(const QString &formule)
{
    return evalue_formule(formule, QStringLiteral("111111")) == evalue_formule(formule, QStringLiteral("999999"));
}

std::optional<int16_t> calcule_code(Serveur &s, const QString &code)
{
    if (code.size() != 6)
        return int16_t{0};
    // Evaluated before the clear below, as `code` may refer to code_emis itself.
    const int32_t resultat = evalue_formule(s.reglages.formule, code);
    s.acces.code_emis.clear();
    if (resultat < -32768 || resultat > 32767)
        return std::nullopt;
    return static_cast<int16_t>(resultat);
}
