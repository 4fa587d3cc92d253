#include "core/connexions.h"

#include "core/limites.h"

#include "core/erreurs.h"
#include "core/serveur.h"
#include "platform/processus/memoire.h"
#include "platform/reseau/echeancier.h"
#include "platform/reseau/sockets.h"
#include "platform/texte/texte.h"


using horloge_stable = std::chrono::steady_clock;

namespace {

QString nombre(qint64 n) { return QString::number(n); }

// The connection count label: instances, `entre`, the highest slot number, written in
// the label's own buffer (it changes with every connection).
void montre_compte(Serveur &s, QLatin1StringView entre)
{
    if (!s.fenetre.montree)
        return;
    QString &l = s.fenetre.Label14;
    l.resize(0);
    ajoute_nombre(l, s.HTTP_serveur->nombre());
    l.append(entre);
    ajoute_nombre(l, s.connexions.compteur_connexions);
}

// The listening instances: the plain one, and the TLS one when it is open.
int ecouteurs(const Serveur &s)
{
    return s.tls.ecoute ? 2 : 1;
}

// No client slot left: the counter starts again, and the memory of a burst of
// connections goes back to the system (at most once a second).
void remet_compteur(Serveur &s)
{
    if (s.HTTP_serveur->nombre() != ecouteurs(s))
        return;
    s.connexions.compteur_connexions = 0;
    const auto maintenant = horloge_stable::now();
    if (maintenant - s.connexions.derniere_restitution >= std::chrono::seconds(1)) {
        s.connexions.derniere_restitution = maintenant;
        rend_memoire_liberee();
    }
}

void note_echec_fermeture(Serveur &s, int16_t slot)
{
    note_erreur(s, QStringLiteral("HTTP-serveur_sub  close error   ") + QStringLiteral("  ") + nombre(slot)
                       + QStringLiteral("**"));
}

// The close armed for that connection, taken off the schedule; a connection that has
// sent nothing is taken off the silent ones too (that close is not counted).
bool annule_fermeture(Serveur &s, uint64_t identite)
{
    if (identite == 0)
        return false;
    s.connexions.silences->annule(identite);
    s.connexions.attentes->annule(identite);
    return s.connexions.fermetures->annule(identite);
}

int16_t plus_petit_libre(const Serveur &s)
{
    return std::max<int16_t>(s.HTTP_serveur->premier_libre(1), 0);
}

} // namespace

void demande_connexion(Serveur &s, int16_t, int32_t id)
{
    auto &c = s.connexions;
    int16_t n = c.compteur_connexions < 32767 ? static_cast<int16_t>(c.compteur_connexions + 1)
                                              : plus_petit_libre(s);
    if (n > 0 && s.HTTP_serveur->existe(n))
        n = plus_petit_libre(s);
    if (n == 0 || !s.HTTP_serveur->cree(n)) {
        // Every number is held: the layer closes the waiting connection.
        note_erreur(s, QStringLiteral("HTTP-serveur_connexion error  aucun slot libre  ") + nombre(id));
        return;
    }
    c.compteur_connexions = std::max(c.compteur_connexions, n);
    s.HTTP_serveur->port_local(n, 0);
    if (!s.HTTP_serveur->accepte(n, id)) {
        note_erreur(s, QStringLiteral("HTTP-serveur_connexion error  accept  ") + nombre(n) + QStringLiteral("**"));
        s.HTTP_serveur->detruit(n);
        remet_compteur(s);
    } else {
        // A client that never speaks must not hold its descriptor for ever.
        c.silences->arme(s.HTTP_serveur->identite(n), horloge_stable::now() + c.tick * 50, n);
    }
    if (s.fenetre.montree) {
        s.fenetre.Label7.resize(0);
        ajoute_nombre(s.fenetre.Label7, id);
    }
}

namespace {

// Closes the connection on `slot`, at once when `sans_attendre`.
void ferme_slot(Serveur &s, int16_t slot, bool sans_attendre)
{
    annule_fermeture(s, s.HTTP_serveur->identite(slot));
    if (!(sans_attendre ? s.HTTP_serveur->abandonne(slot) : s.HTTP_serveur->ferme(slot)))
        note_echec_fermeture(s, slot);
    if (!s.HTTP_serveur->detruit(slot))
        note_echec_fermeture(s, slot);
    remet_compteur(s);
    montre_compte(s, QLatin1StringView(" "));
    rafraichit_fenetre(s);
}

// A connection given up to make room (or past its source's share of waits): closed
// at once, its descriptor free now, nothing logged.
void abandonne_connexion(Serveur &s, int16_t slot, uint64_t identite)
{
    if (s.HTTP_serveur->existe(slot) && s.HTTP_serveur->identite(slot) == identite)
        ferme_slot(s, slot, true);
}

} // namespace

bool libere_un_descripteur(Serveur &s)
{
    // The oldest of the silent connections and of those still waiting for the rest of
    // their request (both are closed 50 ticks after they began: the earliest deadline
    // is the oldest), found at once. A silent one whose request is already waiting to
    // be read is about to speak: it leaves the silent ones (its arrival comes next) and
    // the next oldest is taken, so each connection is looked at once at most, however
    // many are held. Either is closed as a silent one is: no answer, no entry.
    Echeancier &silences = *s.connexions.silences;
    Echeancier &attentes = *s.connexions.attentes;
    for (;;) {
        const auto muette = silences.premier();
        const auto partielle = attentes.premier();
        if (!muette && !partielle)
            break;
        const bool attente = partielle
                             && (!muette || *attentes.echeance(partielle->first) < *silences.echeance(muette->first));
        const auto [identite, n] = attente ? *partielle : *muette;
        const int16_t slot = static_cast<int16_t>(n);
        (attente ? attentes : silences).annule(identite);
        if (s.HTTP_serveur->identite(slot) != identite || (!attente && s.HTTP_serveur->octets_en_attente(slot)))
            continue;
        abandonne_connexion(s, slot, identite);
        return true;
    }
    return false;
}

void note_attente(Serveur &s, int16_t slot, uint64_t identite)
{
    Connexions &c = s.connexions;
    if (c.attentes_par_source.size() > 4096) {
        // Sources with no wait left are forgotten now and then.
        for (auto it = c.attentes_par_source.begin(); it != c.attentes_par_source.end();) {
            std::erase_if(*it, [&c](uint64_t id) { return !c.attentes->echeance(id); });
            it = it->empty() ? c.attentes_par_source.erase(it) : std::next(it);
        }
    }
    std::vector<uint64_t> &liste = c.attentes_par_source[source_entrees(s.HTTP_serveur->adresse_pair(slot))];
    liste.push_back(identite);
    if (qsizetype(liste.size()) <= c.attentes_par_source_max)
        return;
    std::erase_if(liste, [&c](uint64_t id) { return !c.attentes->echeance(id); });
    // Still too many: the oldest wait of that source is closed, as a silent one is.
    while (qsizetype(liste.size()) > c.attentes_par_source_max) {
        const uint64_t plus_ancienne = liste.front();
        liste.erase(liste.begin());
        const std::optional<int64_t> n = c.attentes->valeur(plus_ancienne);
        c.attentes->annule(plus_ancienne);
        if (n)
            abandonne_connexion(s, static_cast<int16_t>(*n), plus_ancienne);
    }
}

void ferme_connexion(Serveur &s, int16_t slot)
{
    ferme_slot(s, slot, false);
}

void ferme_connexion_de(Serveur &s, int16_t slot, uint64_t identite)
{
    if (s.HTTP_serveur->existe(slot) && s.HTTP_serveur->identite(slot) == identite) {
        ferme_connexion(s, slot);
        return;
    }
    note_echec_fermeture(s, slot);
    note_echec_fermeture(s, slot);
    remet_compteur(s);
    montre_compte(s, QLatin1StringView(" "));
    rafraichit_fenetre(s);
}

void fermeture_differee(Serveur &s, int16_t slot, int16_t ticks)
{
    fermeture_differee_de(s, slot, s.HTTP_serveur->identite(slot), ticks);
}

void fermeture_differee_de(Serveur &s, int16_t slot, uint64_t identite, int16_t ticks)
{
    auto &c = s.connexions;
    if (identite == 0)
        identite = (uint64_t{1} << 63) | ++c.identite_orpheline; // a connection already gone
    c.fermetures->arme(identite, horloge_stable::now() + c.tick * std::max<int>(1, ticks), slot);
}

void fermeture_echue(Serveur &s, int16_t slot, uint64_t identite)
{
    ferme_connexion_de(s, slot, identite);
    if (s.connexions.fermetures->nombre() == 0 && s.connexions.silences->nombre() == 0
        && s.HTTP_serveur->nombre() == ecouteurs(s)) {
        // The last delayed close of a burst has run: the server is idle.
        s.connexions.derniere_restitution = horloge_stable::now();
        rend_memoire_liberee();
    }
}

std::size_t fermetures_armees(const Serveur &s)
{
    return s.connexions.fermetures->nombre();
}

void premiers_octets(Serveur &s, uint64_t identite)
{
    s.connexions.silences->annule(identite);
}

void debut_cession(Serveur &s, uint64_t identite)
{
    s.connexions.en_cession.emplace_back(identite, false);
}

bool fin_cession(Serveur &s)
{
    const bool fermee = s.connexions.en_cession.back().second;
    s.connexions.en_cession.pop_back();
    return fermee;
}

QString compteur(const Serveur &s, int16_t n)
{
    const uint64_t identite = s.HTTP_serveur->identite(n);
    auto echeance = identite == 0 ? std::nullopt : s.connexions.fermetures->echeance(identite);
    if (!echeance && identite != 0)
        echeance = s.connexions.silences->echeance(identite);
    if (!echeance)
        return {};
    const auto reste = *echeance - horloge_stable::now();
    const auto ticks = (reste + s.connexions.tick - std::chrono::nanoseconds(1)) / s.connexions.tick;
    return nombre(std::max<qint64>(0, ticks));
}

void fermeture_pair(Serveur &s, int16_t n)
{
    const uint64_t identite = s.HTTP_serveur->identite(n);
    // The delayed close goes with the slot, also the one its route would arm after
    // the yield it is in.
    annule_fermeture(s, identite);
    for (auto &[servie, fermee] : s.connexions.en_cession)
        if (servie == identite)
            fermee = true;
    s.HTTP_serveur->detruit(n);
    remet_compteur(s);
    montre_compte(s, QLatin1StringView(" "));
    rafraichit_fenetre(s);
}

void erreur_socket(Serveur &s, int16_t n, int16_t numero, const QString &description)
{
    // Status code of a socket failure, the source, an empty help file, help context 0
    // and the cancel-display flag as received (False).
    const int32_t code_etat = static_cast<int32_t>(0x800A0000u | static_cast<uint16_t>(numero));
    note_erreur(s, QStringLiteral("HTTP-serveur_error  ") + nombre(n) + QStringLiteral("  ") + nombre(numero)
                       + QStringLiteral("  ") + description + QStringLiteral("  ") + nombre(code_etat)
                       + QStringLiteral("  HTTP_serveur  ") + QStringLiteral("0False\r\n"));
    if (n == 0)
        return;
    const bool armee = annule_fermeture(s, s.HTTP_serveur->identite(n));
    int echecs = 0;
    const auto etape = [&](bool reussie) {
        if (reussie)
            return;
        note_erreur(s, QStringLiteral("HTTP-serveur_on error error  index= ") + nombre(n)
                           + QStringLiteral("   item =") + nombre(echecs));
        ++echecs;
    };
    etape(s.HTTP_serveur->ferme(n));
    etape(s.HTTP_serveur->detruit(n));
    etape(armee); // the slot's delay timer
    etape(armee); // the slot's countdown label
    remet_compteur(s);
    montre_compte(s, QLatin1StringView(""));
    rafraichit_fenetre(s);
}

void erreur_tls(Serveur &s, int16_t n, const QString &raison)
{
    note_erreur_de(s, s.HTTP_serveur->adresse_pair(n),
                   QStringLiteral("HTTP-serveur_tls error  ") + nombre(n) + QStringLiteral("  ") + valeur_journal(raison, 120));
    annule_fermeture(s, s.HTTP_serveur->identite(n));
    s.HTTP_serveur->detruit(n);
    remet_compteur(s);
    montre_compte(s, QLatin1StringView(" "));
    rafraichit_fenetre(s);
}

void etats_slots(Serveur &s)
{
    for (int i = 0; i <= 8; ++i)
        if (const auto etat = s.HTTP_serveur->etat(static_cast<int16_t>(i)))
            s.fenetre.etat[static_cast<size_t>(i)] = nombre(*etat);
    montre_compte(s, QLatin1StringView("  "));
    rafraichit_fenetre(s);
}
