#include "core/erreurs.h"

#include "core/serveur.h"
#include "platform/fichiers.h"
#include "platform/latin1.h"

#include <cstdio>

QString chemin_journal_erreurs(const Serveur &s)
{
    // Before the start-up has set the month, the clock gives it.
    const QString mois = s.chemins.mois_courant.isEmpty() ? s.horloge.annee_mois()
                                                          : s.chemins.mois_courant;
    return s.chemins.rep_appli + mois + QStringLiteral("_erreur.txt");
}

void note_erreur(Serveur &s, const QString &message)
{
    const auto [date, heure] = s.horloge.date_et_heure_longues();
    const QString entree = date + QStringLiteral(" * ") + heure + QStringLiteral("*****: ") + message
                           + QStringLiteral("\r\n");
    // Readable by its owner only, like the settings file: its entries keep excerpts of
    // requests and the codes issued.
    if (ajoute_au_fichier(chemin_journal_erreurs(s), vers_octets(entree), 0600))
        return;
    const QByteArray ligne = (QStringLiteral("torvane: journal d'erreurs inaccessible: ") + entree.trimmed())
                                 .toUtf8();
    std::fprintf(stderr, "%s\n", ligne.constData());
    std::fflush(stderr);
}
