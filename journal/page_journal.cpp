#include "journal/page_journal.h"

#include "core/serveur.h"
#include "http/champs.h"
#include "http/reponse.h"
#include "platform/fichiers/fichiers.h"
#include "platform/fichiers/fin_de_fichier.h"

bool envoie_journal(Serveur &s, int16_t slot)
{
    const QString haut = QStringLiteral("<html><meta name=\"viewport\" content=\"width=device-width\"><head><title>journal ")
                         + s.chemins.mois_courant + QStringLiteral("  </title>")
                         + QStringLiteral("<body bgcolor=\"#00FFFF\">") + QStringLiteral("</head><body><p>")
                         + QStringLiteral("<hr color=\"#0000FF\" width=\"400\" size=\"4\" align=\"left\">")
                         + QStringLiteral("   <p align=\"left\"><b><font size=\"4\">Journal ") + s.reglages.nom_site
                         + QStringLiteral("  ") + QStringLiteral("</font></b><br>");
    QByteArray contenu;
    long long debut = 0, avant = 0;
    // Before the month's first command there is no journal yet: nothing to list, which
    // is not a fault. Only the last entries of a long month are read, never the whole
    // file.
    if (lit_fin_de_fichier(s.chemins.journal_htm, s.page_journal.plafond, contenu, &debut, &avant,
                           s.page_journal.compte)) {
        contenu = champs_joints(contenu);
    } else if (!nom_absent(s.chemins.journal_htm)) {
        return false;
    }
    QString tete = haut;
    if (debut > 0) {
        const QString fichier = QStringLiteral("journal_") + s.chemins.mois_journal + QStringLiteral(".htm");
        tete += QString::number(avant)
                + (avant == 1 ? QStringLiteral(" entrée plus ancienne de ce mois n'est pas montrée ici : ")
                              : QStringLiteral(" entrées plus anciennes de ce mois ne sont pas montrées ici : "))
                + QStringLiteral("le fichier ") + fichier + QStringLiteral(" les contient toutes.<br>");
    }
    // The month's journal can be megabytes: it is queued as read, after the head of the
    // page, rather than copied behind it (the bytes on the wire are the same).
    contenu.append("<hr color=\"#0000FF\" width=\"400\" size=\"4\" align=\"left\">");
    contenu.append("<p>&nbsp;</p></body></html>");
    return repond(s, slot, {.texte = tete, .octets = std::move(contenu), .fin = FinReponse::immediate});
}
