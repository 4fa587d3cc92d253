// Small text helpers shared by the subsystems.
#pragma once

#include <QString>

// The text without the spaces (U+0020 only) at its two ends; tabs and line ends stay.
inline QString sans_espaces_autour(const QString &texte)
{
    qsizetype debut = 0;
    qsizetype fin = texte.size();
    while (debut < fin && texte.at(debut) == u' ')
        ++debut;
    while (fin > debut && texte.at(fin - 1) == u' ')
        --fin;
    return texte.mid(debut, fin - debut);
}
