#include "access/page_commande.h"

#include "access/code_acces.h"
#include "core/serveur.h"
#include "http/reponse.h"
#include "platform/fichiers.h"
#include "platform/latin1.h"
#include "platform/texte.h"

namespace {

// Appends a template's bytes as they are now, widened from Latin-1, straight into the
// page.
bool ajoute_modele(Serveur &s, const QString &nom, QString &page)
{
    QByteArray octets;
    if (!s.acces.modeles.lit(s.chemins.rep_appli + nom, octets))
        return false;
    page.append(QLatin1StringView(octets));
    return true;
}

} // namespace

bool charge_page_commande(Serveur &s)
{
    // Built in a buffer of its own that swaps with the page it replaces, so that the
    // page is rewritten in place from one request to the next; a failure leaves
    // page_commande as it was.
    static QString page;
    page.resize(0);
    if (!ajoute_modele(s, QStringLiteral("debut_page1.dat"), page))
        return false;
    page.append(u' ');
    page.append(s.reglages.nom_site);
    page.append(u' ');
    if (!ajoute_modele(s, QStringLiteral("suite_page1.dat"), page))
        return false;
    for (int i = 0; i < s.catalogue.nb_commandes; ++i) {
        page.append(QLatin1StringView("Commande : <option>"));
        // Escaped, so that the browser reads back and sends the name itself.
        ajoute_echappe_html(page, s.catalogue.liste_commandes[static_cast<size_t>(i)]);
        page.append(QLatin1StringView("</option>\r\n"));
    }
    if (!ajoute_modele(s, QStringLiteral("fin_page.dat"), page))
        return false;
    s.acces.page_commande.swap(page);
    return true;
}

bool prepare_page_commande(Serveur &s, const QString &code)
{
    if (!charge_page_commande(s))
        return false;
    remplace_par(s.acces.page_reponse, s.acces.page_commande);
    insere_apres_marque(marque_code, code, s.acces.page_reponse);
    return true;
}

bool route_page_commande(Serveur &s, int16_t slot, const QString &adresse)
{
    const QString code = tire_code(s, adresse);
    if (!prepare_page_commande(s, code))
        return false;
    // page_reponse keeps the answer as sent, header included.
    s.acces.page_reponse.prepend(s.entete_http);
    return repond(s, slot, {.texte = s.acces.page_reponse, .entete_compris = true});
}
