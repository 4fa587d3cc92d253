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
    QByteArray reponse = vers_octets(s.entete_http + haut);
    reponse.append(contenu);
    reponse.append("<hr color=\"#0000FF\" width=\"400\" size=\"4\" align=\"left\">");
    reponse.append("<p>&nbsp;</p></body></html>");
    // The yield may see this connection go and a new one take the slot's number.
    const uint64_t identite = s.HTTP_serveur->identite(slot);
    if (!s.HTTP_serveur->envoie(slot, reponse))
        return false;
    cede(s);
    ferme_connexion_de(s, slot, identite);
    return true;
}
