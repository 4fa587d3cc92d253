#include "http/entrees_erreur.h"

#include "core/serveur.h"
#include "platform/texte/texte.h"

#include <QLatin1StringView>

namespace {

// Writes `masque` in place of each value that follows `cle` in `texte`, a value running
// up to the first character for which `fin_valeur` holds, or to the end.
void masque_valeurs(QString &texte, QLatin1StringView cle, Qt::CaseSensitivity casse, bool (*fin_valeur)(QChar),
                    QLatin1StringView masque)
{
    qsizetype debut = 0;
    while ((debut = texte.indexOf(cle, debut, casse)) >= 0) {
        debut += cle.size();
        qsizetype fin = debut;
        while (fin < texte.size() && !fin_valeur(texte.at(fin)))
            ++fin;
        texte.replace(debut, fin - debut, masque);
        // Resuming after the mask keeps the search off the text just written.
        debut += masque.size();
    }
}

} // namespace

QString sans_secrets(const QString &requete)
{
    // The leading line feed ties each name to the start of a line, so "Cookie:" inside another
    // header's value does not match.
    static const QLatin1StringView entetes[] = {QLatin1StringView("\nAuthorization:"),
                                                QLatin1StringView("\nProxy-Authorization:"),
                                                QLatin1StringView("\nCookie:")};
    QString texte = requete;
    for (const QLatin1StringView entete : entetes)
        masque_valeurs(texte, entete, Qt::CaseInsensitive, [](QChar c) { return c == u'\r' || c == u'\n'; },
                       QLatin1StringView(" ***"));
    return texte;
}

QString sans_code(const QString &requete)
{
    QString texte = requete;
    // As the field is read: up to the next "&" or the end, line ends included.
    masque_valeurs(texte, QLatin1StringView("Code="), Qt::CaseSensitive, [](QChar c) { return c == u'&'; },
                   QLatin1StringView("***"));
    return texte;
}

QString requete_pour_journal(const QString &requete, bool masque_code)
{
    QString texte = sans_secrets(masque_code ? sans_code(requete) : requete);
    // The number appended is the size of the request as received, not of the masked text.
    if (texte.size() > longueur_requete_journal)
        texte = texte.left(longueur_requete_journal) + QStringLiteral(" ... ") + QString::number(requete.size());
    return texte;
}

QString entree_refus(const Serveur &s, const QString &message, const QString &texte, const QString &fin,
                     const QString &code)
{
    const QString requete = sans_secrets(texte);
    return message + requete.left(20) + QStringLiteral(" ......") + QStringLiteral("\r\n") + requete.right(50)
           + QStringLiteral("\r\n") + valeur_journal(s.requete.appareil) + QStringLiteral("  ")
           + valeur_journal(s.requete.code_recu)
           + QStringLiteral("   ") + code + QStringLiteral("   ") + fin;
}
