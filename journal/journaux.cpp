#include "journal/journaux.h"

#include "core/limites.h"
#include "core/serveur.h"
#include "platform/fichiers/fichiers.h"
#include "platform/texte/latin1.h"
#include "platform/texte/texte.h"

#include <cstdio>

namespace {

// "date * time  :   *** ", the date and time of now.
QString tete(Serveur &s)
{
    const auto [date, heure] = s.horloge.date_et_heure_longues();
    return date + QStringLiteral(" * ") + heure + QStringLiteral("  : ") + QStringLiteral("  *** ");
}

QString ligne(const QString &tete, const QString &statut, const QString &commande)
{
    return tete + statut + QStringLiteral(" pour  commande : ") + commande + QStringLiteral("\r\n");
}

QString ligne_texte(const QString &tete, const QString &statut, const QString &commande, const QString &suite)
{
    return ligne(tete, statut_formate(statut), valeur_journal(commande) + suite);
}

QString ligne_html(const QString &tete, const QString &statut, const QString &commande, const QString &suite)
{
    // Padding and cutting come before escaping, so an entity such as "&amp;" counts as one
    // character and is not cut in two.
    return QStringLiteral("<br>")
           + ligne(tete, echappe_html(statut_formate(statut)),
                   echappe_html(valeur_journal(commande)) + echappe_html(suite));
}

// The line that closes a journal's refusals for the month, as the text journal writes it.
QString ligne_plein(Serveur &s)
{
    return tete(s) + QStringLiteral("journal plein (") + plafond_lisible(s)
           + QStringLiteral(") : les refus suivants de ce mois vont sur la sortie d'erreurs, les commandes "
                            "acceptées restent écrites ici\r\n");
}

} // namespace

QString statut_formate(const QString &statut)
{
    // "OK" gets 18 spaces before it, then one more on each side: 22 characters in all.
    return u' ' + statut.rightJustified(20, u' ', false) + u' ';
}

bool journal_texte(Serveur &s, const QString &statut, const QString &commande, const QString &suite)
{
    return ajoute_au_fichier(s.chemins.journal_txt, vers_octets(ligne_texte(tete(s), statut, commande, suite)));
}

bool journal_html(Serveur &s, const QString &statut, const QString &commande, const QString &suite)
{
    return ajoute_au_fichier(s.chemins.journal_htm, vers_octets(ligne_html(tete(s), statut, commande, suite)));
}

EntreesJournaux journalise_les_deux(Serveur &s, const QString &statut, const QString &commande,
                                    const QString &suite)
{
    const QString t = tete(s);
    EntreesJournaux e;
    // Kept before the write, so the caller has the text line even when the journal could not take
    // it.
    e.ligne_texte = ligne_texte(t, statut, commande, suite);
    e.texte = ajoute_au_fichier(s.chemins.journal_txt, vers_octets(e.ligne_texte));
    e.html = ajoute_au_fichier(s.chemins.journal_htm, vers_octets(ligne_html(t, statut, commande, suite)));
    return e;
}

bool journal_refus(Serveur &s, const QString &statut, const QString &commande)
{
    const QString moment = tete(s);
    const QString texte = ligne_texte(moment, statut, commande, {});
    // The closing line is passed as a function: its text is built, and the clock read for it, only
    // if ajoute_sous_plafond calls it.
    const AjoutPlafonne t = ajoute_sous_plafond(s, s.chemins.journal_txt, vers_octets(texte),
                                                [&s] { return vers_octets(ligne_plein(s)); });
    const AjoutPlafonne h = ajoute_sous_plafond(s, s.chemins.journal_htm, vers_octets(ligne_html(moment, statut, commande, {})),
                                                [&s] { return vers_octets(QStringLiteral("<br>") + echappe_html(ligne_plein(s))); });
    const bool sans_texte = t == AjoutPlafonne::plafond, sans_html = h == AjoutPlafonne::plafond;
    if (sans_texte || sans_html) {
        // One message covers both journals and shows the text form even when only the HTML one is
        // full. That line ends with its own CR LF, so the format adds none.
        std::fprintf(stderr, "torvane: %s non écrite (journal plein) : %s",
                     sans_texte && sans_html ? "entrée des journaux"
                                             : (sans_texte ? "entrée du journal texte" : "entrée du journal HTML"),
                     texte.toUtf8().constData());
        std::fflush(stderr);
    }
    // An entry turned away by the cap still counts as a success.
    return t != AjoutPlafonne::echec && h != AjoutPlafonne::echec;
}
