// Putting a value after a marker in a page: the last marker wins, and what stands
// between the character after it and the next "<" gives way to the value.
#include "access/page_commande.h"

std::optional<PlaceMarque> place_apres_marque(QStringView marque, QStringView texte)
{
    const qsizetype L = marque.size();
    const qsizetype n = texte.size();
    // Zero-based starts; the last start examined is n - L - 1.
    const qsizetype derniere = n - L - 1;
    if (L == 0 || derniere < 1)
        return std::nullopt;
    const qsizetype p = texte.lastIndexOf(marque, derniere);
    if (p < 1)
        return std::nullopt;
    const qsizetype d = texte.indexOf(u'<', p);
    if (d < 0 || d > derniere)
        return std::nullopt;
    return PlaceMarque{.garde = p + L + 1, .reprise = d};
}

void insere_apres_marque(const QString &marque, const QString &valeur, QString &texte)
{
    const std::optional<PlaceMarque> place = place_apres_marque(marque, texte);
    if (!place)
        return;
    if (place->reprise >= place->garde) {
        texte.replace(place->garde, place->reprise - place->garde, valeur);  // in place when the text has room
        return;
    }
    // A "<" inside the marker or just after it: the characters from it on come again
    // after the value.
    texte = texte.first(place->garde) + valeur + texte.sliced(place->reprise);
}
