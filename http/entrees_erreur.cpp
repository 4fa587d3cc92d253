#include "http/entrees_erreur.h"

#include "core/serveur.h"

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

QString entree_refus(const Serveur &s, const QString &message, const QString &texte, const QString &fin)
{
    const QString requete = sans_secrets(texte);
    return message + requete.left(20) + QStringLiteral(" ......") + QStringLiteral("\r\n") + requete.right(50)
           + QStringLiteral("\r\n") + s.requete.appareil + QStringLiteral("  ") + s.requete.code_recu
           + QStringLiteral("   ") + s.acces.code_emis + QStringLiteral("   ") + fin;
}
