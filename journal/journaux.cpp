#include "journal/journaux.h"

#include "core/serveur.h"
#include "platform/fichiers.h"
#include "platform/latin1.h"
#include "platform/texte.h"

namespace {

QString ligne(Serveur &s, const QString &statut, const QString &commande)
{
    const auto [date, heure] = s.horloge.date_et_heure_longues();
    return date + QStringLiteral(" * ") + heure + QStringLiteral("  : ") + QStringLiteral("  *** ") + statut
           + QStringLiteral(" pour  commande : ") + commande + QStringLiteral("\r\n");
}

} // namespace

QString statut_formate(const QString &statut)
{
    return u' ' + statut.rightJustified(20, u' ', false) + u' ';
}

QString ligne_journal_texte(Serveur &s, const QString &statut, const QString &commande, const QString &suite)
{
    return ligne(s, statut_formate(statut), valeur_journal(commande) + suite);
}

bool journal_texte(Serveur &s, const QString &statut, const QString &commande, const QString &suite)
{
    return ajoute_au_fichier(s.chemins.journal_txt, vers_octets(ligne_journal_texte(s, statut, commande, suite)));
}

bool journal_html(Serveur &s, const QString &statut, const QString &commande, const QString &suite)
{
    const QString entree = QStringLiteral("<br>")
                           + ligne(s, echappe_html(statut_formate(statut)),
                                   echappe_html(valeur_journal(commande)) + echappe_html(suite));
    return ajoute_au_fichier(s.chemins.journal_htm, vers_octets(entree));
}
