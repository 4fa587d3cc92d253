// Small text helpers shared by the subsystems.
#pragma once

#include <QString>

#include <algorithm>
#include <charconv>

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

// Makes `cible` hold `source`. When cible's own buffer is big enough and shared with no
// other text, the characters are copied into it: a text rewritten on every request
// allocates only while it grows.
inline void remplace_par(QString &cible, QStringView source)
{
    cible.resize(0);
    cible.append(source);
}

// The same text: the same characters, found at once when the two share one buffer
// (a change of either detaches it from the other first).
inline bool meme_texte(const QString &a, const QString &b)
{
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

// Appends the decimal digits of n to `texte` (no allocation while it has room).
inline void ajoute_nombre(QString &texte, qint64 n)
{
    char chiffres[24];
    const auto fin = std::to_chars(chiffres, chiffres + sizeof chiffres, n).ptr;
    texte.append(QLatin1StringView(chiffres, fin - chiffres));
}

// A request value as a journal line may carry it: the control characters below 0x20
// other than the tab (CR and LF among them) written as "?", so that the value stays
// on its line, and at most the first `longueur` characters, followed by "..." when
// cut.
inline QString valeur_journal(const QString &valeur, qsizetype longueur = 255)
{
    QString resultat = valeur.size() > longueur ? valeur.left(longueur) + QStringLiteral("...") : valeur;
    for (QChar &c : resultat)
        if (c.unicode() < 0x20 && c != u'\t')
            c = u'?';
    return resultat;
}

// "&", "<", ">" and the quotation mark appended to `resultat` as their named
// references, every other character as it is.
inline void ajoute_echappe_html(QString &resultat, QStringView texte)
{
    const auto special = [](QChar c) { return c == u'&' || c == u'<' || c == u'>' || c == u'"'; };
    if (std::none_of(texte.begin(), texte.end(), special)) {
        resultat.append(texte);
        return;
    }
    for (const QChar c : texte) {
        switch (c.unicode()) {
        case u'&': resultat.append(QLatin1StringView("&amp;")); break;
        case u'<': resultat.append(QLatin1StringView("&lt;")); break;
        case u'>': resultat.append(QLatin1StringView("&gt;")); break;
        case u'"': resultat.append(QLatin1StringView("&quot;")); break;
        default: resultat.append(c);
        }
    }
}

// The text with "&", "<", ">" and the quotation mark replaced by their named references.
inline QString echappe_html(const QString &texte)
{
    QString resultat;
    resultat.reserve(texte.size() + 16);
    ajoute_echappe_html(resultat, texte);
    return resultat;
}
