#include "serveur/routage.h"

#include "access/code_acces.h"
#include "access/page_commande.h"
#include "commands/catalogue.h"
#include "commands/page_executions.h"
#include "commands/soumission.h"
#include "core/connexions.h"
#include "core/erreurs.h"
#include "core/serveur.h"
#include "http/analyse.h"
#include "http/client.h"
#include "http/entrees_erreur.h"
#include "http/fichiers.h"
#include "journal/page_journal.h"
#include "platform/reseau/echeancier.h"
#include "platform/reseau/sockets.h"
#include "platform/texte/latin1.h"
#include "platform/texte/texte.h"
#include "serveur/demarrage.h"
#include "serveur/ecoute_tls.h"

#include <algorithm>
#include <chrono>
#include <climits>

namespace {

// A request that came in part is routed as it stands once it has this many bytes.
constexpr int32_t longueur_max_attente = 32767;

void refuse(Serveur &s, int16_t slot, const QString &adresse, const QString &message, const QString &requete)
{
    const QString code = code_montre(s, adresse);
    ferme_connexion(s, slot);
    note_erreur_de(s, adresse, entree_refus(s, message, requete, QStringLiteral("00"), code));
}

// Words 1..6 of the request into mots_requete, words 1..4 shown in Label1..4 (when a
// window follows them). False
// when the request is too long to split (the words and labels are then empty).
bool decoupe_requete(Serveur &s, const QString &requete)
{
    const bool ok = decoupe_mots(requete, s.requete.mots_requete);
    if (!s.fenetre.montree)
        return ok;
    const auto &m = s.requete.mots_requete;
    // Copied rather than shared, so that the next request rewrites the words in place.
    remplace_par(s.fenetre.Label1, m[1]);
    remplace_par(s.fenetre.Label2, m[2]);
    remplace_par(s.fenetre.Label3, m[3]);
    remplace_par(s.fenetre.Label4, m[4]);
    return ok;
}

// "domotique.htm", alone or with a query ("domotique.htm?fbclid=...", as messaging
// apps pass a link on).
bool nom_page_commande(const QString &nom)
{
    static const QLatin1StringView page("domotique.htm");
    return nom.startsWith(page) && (nom.size() == page.size() || nom.at(page.size()) == u'?');
}

// A target whose path, before its query, names the command page: the query may hold
// anything, a "/" included.
bool cible_page_commande(const QString &cible)
{
    const qsizetype q = cible.indexOf(u'?');
    return q > 0 && nom_page(cible.left(q)) == QLatin1StringView("domotique.htm");
}

// The catalogue as its folder stands (looked at once a second at most); what the
// start-up said of the command files follows it.
void suit_catalogue(Serveur &s)
{
    if (suit_dossier_commandes(s) && !s.fenetre.faits_demarrage.isEmpty())
        note_faits_demarrage(s);
}

bool page_commande(Serveur &s, int16_t slot, const QString &adresse)
{
    suit_catalogue(s);
    return route_page_commande(s, slot, adresse);
}

// Routes one request; false when its handling failed. The words it needs are read
// before any route runs, since a route may yield and a nested request rewrite them.
// *acceptee is set when a submission's answer was accepted. `adresse` is the request's
// source, which its entries count under.
bool route(Serveur &s, int16_t slot, const QString &requete, const QString &adresse, bool *acceptee)
{
    if (!decoupe_requete(s, requete))
        return false;
    const QString methode = s.requete.mots_requete[1];
    if (methode == QLatin1String("GET")) {
        // The bare address is the command page, with any query.
        if (cible_racine(s.requete.mots_requete[2]))
            return page_commande(s, slot, adresse);
        bool trouve = false;
        const QString nom = nom_page(s.requete.mots_requete[2], &trouve);
        if (trouve && s.fenetre.montree)
            s.fenetre.Label5 = nom;
        if (nom_page_commande(nom) || cible_page_commande(s.requete.mots_requete[2]))
            return page_commande(s, slot, adresse);
        if (nom == QLatin1String("journal.htm"))
            return envoie_journal(s, slot);
        if (nom_etat(nom))
            return envoie_etat(s, slot, nom, adresse);
        if (nom == QLatin1String("torvane-ca.crt"))
            return envoie_autorite(s, slot, adresse);
        return envoie_fichier(s, s.chemins.rep_appli + nom, slot, adresse);
    }
    if (methode == QLatin1String("POST")) {
        const std::optional<QString> referente = page_referente(requete);
        if (!referente)
            return false;
        if (nom_page_commande(*referente) || referent_racine(requete)) {
            suit_catalogue(s);
            return soumission(s, slot, requete, adresse, acceptee);
        }
        refuse(s, slot, adresse, QStringLiteral("Post non attendu "), requete);
        return true;
    }
    refuse(s, slot, adresse, QStringLiteral("Ni GET Ni post "), requete);
    return true;
}

} // namespace

void arrivee_donnees(Serveur &s, int16_t slot, int32_t nombre, bool tel_quel)
{
    // A route may yield: the failure path closes this connection, not a later one
    // that took the slot's number meanwhile.
    const uint64_t identite = s.HTTP_serveur->identite(slot);
    // A connection whose confirmation waits for its start has been routed once: what
    // else it sends goes with it when it is answered.
    if (!s.connexions.attendent_depart.isEmpty() && s.connexions.attendent_depart.contains(identite))
        return;
    premiers_octets(s, identite);
    if (auto &echues = s.connexions.attentes_echues; !echues.empty()) {
        if (const auto it = std::find(echues.begin(), echues.end(), identite); it != echues.end()) {
            echues.erase(it);
            tel_quel = true;
        }
    }
    // The first part of a request still to come stays where it is: the next arrival
    // announces it again with the rest, until the request is whole, long enough, or
    // has waited 50 ticks since its first part.
    if (!tel_quel && nombre < longueur_max_attente && identite != 0
        && demande_incomplete(s.HTTP_serveur->consulte(slot))) {
        if (s.connexions.attentes->arme(identite, std::chrono::steady_clock::now() + s.connexions.tick * 50, slot))
            note_attente(s, slot, identite);
        return;
    }
    s.connexions.attentes->annule(identite);
    QByteArray octets;
    s.HTTP_serveur->recupere(slot, octets);
    if (nombre <= 3) {
        const QString adresse = s.HTTP_serveur->adresse_pair(slot);
        ferme_connexion(s, slot);
        note_erreur_de(s, adresse, QStringLiteral("demande HTTP de longueur inférieure à 3       "));
        return;
    }
    const QString requete = depuis_octets(octets.left(nombre));
    if (s.fenetre.montree) {
        remplace_par(s.fenetre.courant_web, requete);
        s.fenetre.courant_web.append(QLatin1StringView("\r\n"));
    }
    // Taken before the route, which may yield and see the connection go.
    const QString adresse = adresse_cliente(s, slot, requete);
    bool acceptee = false;
    if (!route(s, slot, requete, adresse, &acceptee)) {
        note_erreur_de(s, adresse, QStringLiteral("erreur dans le traitement ")
                                       + requete_pour_journal(requete, acceptee));
        ferme_connexion_de(s, slot, identite);
    }
}

void attente_echue(Serveur &s, int16_t slot, uint64_t identite)
{
    if (s.HTTP_serveur->identite(slot) != identite)
        return;
    // Announced again by the socket array, so that no other arrival of this connection
    // can run while it is routed.
    auto &echues = s.connexions.attentes_echues;
    echues.push_back(identite);
    s.HTTP_serveur->annonce(slot);
    if (const auto it = std::find(echues.begin(), echues.end(), identite); it != echues.end())
        echues.erase(it);
}

void fin_de_demande(Serveur &s, int16_t slot)
{
    const uint64_t identite = s.HTTP_serveur->identite(slot);
    // The client ended its sending direction with a request still in part: it is
    // routed as it stands, then the end is handled as for any other connection.
    if (identite != 0 && s.connexions.attentes->annule(identite)) {
        const qsizetype recus = s.HTTP_serveur->consulte(slot).size();
        arrivee_donnees(s, slot, static_cast<int32_t>(std::min<qsizetype>(recus, INT32_MAX)), true);
        if (s.HTTP_serveur->identite(slot) != identite)
            return;
    }
    fermeture_pair(s, slot);
}
