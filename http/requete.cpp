/*
 * Passes text to the parsers of http/analyse.h and stores their results in the server's request
 * state and window labels. The server holds one such state, so the next request parsed overwrites
 * it.
 */
#include "http/requete.h"

#include "core/serveur.h"
#include "http/analyse.h"

namespace {

void affiche_mots(Serveur &s)
{
    auto &m = s.requete.mots_requete;
    s.fenetre.Label1 = m[1];
    s.fenetre.Label2 = m[2];
    s.fenetre.Label3 = m[3];
    s.fenetre.Label4 = m[4];
}

} // namespace

bool decoupe_requete(Serveur &s, const QString &texte)
{
    for (auto &mot : s.requete.mots_requete)
        mot.clear();
    affiche_mots(s);
    const bool ok = decoupe_mots(texte, s.requete.mots_requete);
    affiche_mots(s);
    return ok;
}

QString nom_page(Serveur &s, const QString &cible)
{
    bool trouve = false;
    // Label5 keeps the last name found when this target has none.
    QString nom = nom_page(cible, &trouve);
    if (trouve)
        s.fenetre.Label5 = nom;
    return nom;
}

void lit_champs(Serveur &s, const QString &cle_appareil, const QString &cle_code, const QString &requete)
{
    ChampsFormulaire champs = lit_champs(cle_appareil, cle_code, requete);
    s.requete.appareil = std::move(champs.appareil);
    s.requete.code_recu = std::move(champs.code_recu);
}
