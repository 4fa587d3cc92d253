#include "http/entrees_erreur.h"

#include "core/serveur.h"
#include "platform/texte.h"

#include <QLatin1StringView>

QString sans_secrets(const QString &requete)
{
    static const QLatin1StringView entetes[] = {QLatin1StringView("\nAuthorization:"),
                                                QLatin1StringView("\nProxy-Authorization:"),
                                                QLatin1StringView("\nCookie:")};
    QString texte = requete;
    for (const QLatin1StringView entete : entetes) {
        qsizetype debut = 0;
        while ((debut = texte.indexOf(entete, debut, Qt::CaseInsensitive)) >= 0) {
            debut += entete.size();
            qsizetype fin = debut;
            while (fin < texte.size() && texte.at(fin) != u'\r' && texte.at(fin) != u'\n')
                ++fin;
            texte.replace(debut, fin - debut, QStringLiteral(" ***"));
            debut += 4;
        }
    }
    return texte;
}

QString sans_code(const QString &requete)
{
    static const QLatin1StringView cle("Code=");
    QString texte = requete;
    qsizetype debut = 0;
    while ((debut = texte.indexOf(cle, debut)) >= 0) {
        debut += cle.size();
        qsizetype fin = debut;
        // As the field is read: up to the next "&" or the end, line ends included.
        while (fin < texte.size() && texte.at(fin) != u'&')
            ++fin;
        texte.replace(debut, fin - debut, QStringLiteral("***"));
        debut += 3;
    }
    return texte;
}

QString requete_pour_journal(const QString &requete, bool masque_code)
{
    QString texte = sans_secrets(masque_code ? sans_code(requete) : requete);
    if (texte.size() > longueur_requete_journal)
        texte = texte.left(longueur_requete_journal) + QStringLiteral(" ... ") + QString::number(requete.size());
    return texte;
}

QString entree_refus(const Serveur &s, const QString &message, const QString &texte, const QString &fin)
{
    const QString requete = sans_secrets(texte);
    return message + requete.left(20) + QStringLiteral(" ......") + QStringLiteral("\r\n") + requete.right(50)
           + QStringLiteral("\r\n") + valeur_journal(s.requete.appareil) + QStringLiteral("  ")
           + valeur_journal(s.requete.code_recu)
           + QStringLiteral("   ") + s.acces.code_emis + QStringLiteral("   ") + fin;
}
