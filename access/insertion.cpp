// Putting a value after a marker in a page: the last marker wins, and what stands
// between the character after it and the next "<" gives way to the value.
#include "access/page_commande.h"

void insere_apres_marque(const QString &marque, const QString &valeur, QString &texte)
{
    const qsizetype L = marque.size();
    const qsizetype n = texte.size();
    // Zero-based starts; the last start examined is n - L - 1.
    const qsizetype derniere = n - L - 1;
    if (L == 0 || derniere < 1)
        return;
    const qsizetype p = texte.lastIndexOf(marque, derniere);
    if (p < 1)
        return;
    const qsizetype d = texte.indexOf(u'<', p);
    if (d < 0 || d > derniere)
        return;
    texte.replace(p + L + 1, d - (p + L + 1), valeur);  // in place when the text has room
}
