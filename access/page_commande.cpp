#include "access/page_commande.h"

#include "access/code_acces.h"
#include "core/serveur.h"
#include "http/reponse.h"
#include "platform/fichiers.h"
#include "platform/latin1.h"

namespace {

bool ajoute_modele(const Serveur &s, const QString &nom, QString &page)
{
    QByteArray octets;
    if (!lit_fichier(s.chemins.rep_appli + nom, octets))
        return false;
    page += depuis_octets(octets);
    return true;
}

} // namespace

bool charge_page_commande(Serveur &s)
{
    QString page;
    if (!ajoute_modele(s, QStringLiteral("debut_page1.dat"), page))
        return false;
    page += u' ' + s.reglages.nom_site + u' ';
    if (!ajoute_modele(s, QStringLiteral("suite_page1.dat"), page))
        return false;
    for (int i = 0; i < s.catalogue.nb_commandes; ++i)
        page += QStringLiteral("Commande : <option>") + s.catalogue.liste_commandes[static_cast<size_t>(i)]
                + QStringLiteral("</option>\r\n");
    if (!ajoute_modele(s, QStringLiteral("fin_page.dat"), page))
        return false;
    s.acces.page_commande = std::move(page);
    return true;
}

bool prepare_page_commande(Serveur &s, const QString &code)
{
    if (!charge_page_commande(s))
        return false;
    s.acces.page_reponse = s.acces.page_commande;
    insere_apres_marque(marque_code, code, s.acces.page_reponse);
    return true;
}

bool route_page_commande(Serveur &s, int16_t slot)
{
    const QString code = tire_code(s);
    if (!prepare_page_commande(s, code))
        return false;
    const QString page = s.acces.page_reponse;
    // page_reponse keeps the answer as sent, header included.
    s.acces.page_reponse = s.entete_http + page;
    return repond(s, slot, {.texte = page, .cede = false});
}
