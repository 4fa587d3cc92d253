#include "commands/catalogue.h"

#include "core/serveur.h"
#include "platform/liste_fichiers.h"

#include <algorithm>

bool sans_espace(const QString &texte)
{
    return !texte.contains(u' ');
}

void charge_commandes(Serveur &s)
{
    const QStringList noms = liste_fichiers_commande(s.reglages.rep_commandes);
    if (noms.isEmpty()) {
        s.message(QStringLiteral("Il n'y a aucun fichier de commande dans le répertoire choisi"));
        return;
    }
    auto &c = s.catalogue;
    c.nb_commandes = static_cast<int16_t>(std::min<qsizetype>(noms.size(), c.liste_commandes.size()));
    for (int i = 0; i < c.nb_commandes; ++i) {
        const QString &nom = noms.at(i);
        c.liste_commandes[static_cast<size_t>(i)] = sans_espace(nom) ? nom : QStringLiteral("null.bat");
    }
}
