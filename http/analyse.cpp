// Taking apart the text of one request. Indexes below are 0-based; every bound is the
// 1-based rule of the request parser moved down by one.
#include "http/analyse.h"

#include "platform/texte.h"

#include <QLatin1StringView>

namespace {

// The longest trimmed request that the word split accepts (its counters are 16-bit).
constexpr qsizetype longueur_max_mots = 32766;
constexpr qsizetype nb_mots_max = 6;
constexpr qsizetype longueur_cible = 24;
// The device key is looked for from just after "POST ".
constexpr qsizetype debut_cle_appareil = 5;

// The last index k in [debut, fin] where `cle` stands in `texte`, or -1. The caller keeps
// fin + cle.size() <= texte.size(), so every candidate lies wholly inside the text.
qsizetype derniere_occurrence(const QString &texte, const QString &cle, qsizetype debut, qsizetype fin)
{
    if (debut > fin || fin < 0)
        return -1;
    if (cle.isEmpty())
        return fin;
    const qsizetype k = texte.lastIndexOf(cle, fin);
    return k >= debut ? k : -1;
}

// The first index in [debut, fin] holding `c`, or -1.
qsizetype premier_caractere(const QString &texte, QChar c, qsizetype debut, qsizetype fin)
{
    if (debut > fin || debut < 0)
        return -1;
    const qsizetype k = texte.indexOf(c, debut);
    return (k >= 0 && k <= fin) ? k : -1;
}

} // namespace

bool decoupe_mots(QStringView texte, std::array<QString, 7> &mots)
{
    // The words are rewritten in their own buffers: no allocation once they are big enough.
    for (QString &mot : mots)
        mot.resize(0);
    while (!texte.isEmpty() && texte.front() == u' ')
        texte = texte.sliced(1);
    while (!texte.isEmpty() && texte.back() == u' ')
        texte.chop(1);
    const qsizetype n = texte.size();
    if (n > longueur_max_mots)
        return false;

    qsizetype depart = 0;
    qsizetype compte = 0;
    for (qsizetype j = 0; j < n; ++j) {
        if (texte[j] != u' ')
            continue;
        ++compte;
        mots[compte].append(texte.sliced(depart, j - depart));
        if (compte == nb_mots_max)
            break;
        depart = j + 1;
    }
    return true;
}

QString nom_page(const QString &cible, bool *trouve)
{
    const QString tete = cible.left(longueur_cible);
    const qsizetype longueur = tete.size();
    // A "/" in the last position does not count; two characters must follow the one found.
    const qsizetype b = longueur >= 2 ? tete.lastIndexOf(u'/', longueur - 2) : -1;
    const bool nom = b >= 0 && b + 2 < longueur;
    if (trouve)
        *trouve = nom;
    return nom ? tete.mid(b + 1) : QStringLiteral("t_err");
}

std::optional<QString> page_referente(const QString &requete)
{
    const qsizetype longueur = requete.size();
    // The first "Referer" wins; it must leave at least two characters after it.
    const qsizetype p = requete.indexOf(QLatin1StringView("Referer"));
    if (p < 0 || p > longueur - 9)
        return std::nullopt;
    // The CR that ends the line may not be the request's last character.
    const qsizetype c = premier_caractere(requete, u'\r', p, longueur - 2);
    if (c < 0)
        return std::nullopt;
    const QString ligne = requete.mid(p, c - p);
    // The line holds "Referer" whole, so it has at least 7 characters.
    const qsizetype s = ligne.lastIndexOf(u'/', ligne.size() - 2);
    return ligne.mid(s + 1);
}

ChampsFormulaire lit_champs(const QString &cle_appareil, const QString &cle_code, const QString &requete)
{
    ChampsFormulaire champs;
    const qsizetype l = requete.size();
    const qsizetype d = cle_appareil.size();
    const qsizetype c = cle_code.size();
    if (!(debut_cle_appareil < l - d))
        return champs;
    // Neither key may end on the request's last character.
    const qsizetype k = derniere_occurrence(requete, cle_appareil, debut_cle_appareil, l - d - 1);
    if (k < 0)
        return champs;
    const qsizetype ds = k + d;
    if (!(ds < l - 2))
        return champs;
    const qsizetype a = premier_caractere(requete, u'&', ds, l - 2);
    if (a < 0)
        return champs;
    champs.appareil = requete.mid(ds, a - ds);
    if (a > l - c - 1)
        return champs;
    const qsizetype kc = derniere_occurrence(requete, cle_code, a, l - c - 1);
    if (kc < 0)
        return champs;
    const qsizetype cs = kc + c;
    const qsizetype fin = requete.indexOf(u'&', cs);
    champs.code_recu = requete.mid(cs, (fin < 0 ? l : fin) - cs);
    return champs;
}
