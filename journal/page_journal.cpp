#include "journal/page_journal.h"

#include "core/cede.h"
#include "core/connexions.h"
#include "core/serveur.h"
#include "http/champs.h"
#include "platform/latin1.h"

bool envoie_journal(Serveur &s, int16_t slot)
{
    const QString haut = QStringLiteral("<html><meta name=\"viewport\" content=\"width=device-width\"><head><title>journal ")
                         + s.chemins.mois_courant + QStringLiteral("  </title>")
                         + QStringLiteral("<body bgcolor=\"#00FFFF\">") + QStringLiteral("</head><body><p>")
                         + QStringLiteral("<hr color=\"#0000FF\" width=\"400\" size=\"4\" align=\"left\">")
                         + QStringLiteral("   <p align=\"left\"><b><font size=\"4\">Journal ") + s.reglages.nom_site
                         + QStringLiteral("  ") + QStringLiteral("</font></b><br>");
    QByteArray contenu;
    if (!lit_par_champs(s.chemins.journal_htm, contenu))
        return false;
    // The month's journal can be megabytes: it is queued as read, after the head of the
    // page, rather than copied behind it (the bytes on the wire are the same).
    contenu.append("<hr color=\"#0000FF\" width=\"400\" size=\"4\" align=\"left\">");
    contenu.append("<p>&nbsp;</p></body></html>");
    // The yield may see this connection go and a new one take the slot's number.
    const uint64_t identite = s.HTTP_serveur->identite(slot);
    if (!s.HTTP_serveur->envoie(slot, vers_octets(s.entete_http + haut)) || !s.HTTP_serveur->envoie(slot, contenu))
        return false;
    cede(s);
    ferme_connexion_de(s, slot, identite);
    return true;
}
