#include "access/pause.h"

#include "access/connus.h"

#include "core/limites.h"
#include "core/serveur.h"

#include <algorithm>

// Lookups, insertions and removals all go through this key; a different one in any of them would
// miss the entry.
QString cle_pause(const QString &adresse)
{
    return source_entrees(adresse);
}

namespace {

// True when the table is full and every stranger in it is still paused (the known
// devices' entries are theirs: they neither count nor make room).
bool pleine_et_active(const Serveur &s)
{
    const Pauses &p = s.pauses;
    if (p.entrees.size() < static_cast<size_t>(std::max<qsizetype>(p.taille_max, 1)))
        return false;
    const auto maintenant = s.horloge.monotone();
    return std::all_of(p.entrees.begin(), p.entrees.end(), [&](const EntreePause &e) {
        return maintenant < e.fin || appareil_connu(s, e.adresse);
    });
}

} // namespace

EtatPause consulte_pause(Serveur &s, const QString &adresse_pair)
{
    const QString adresse = cle_pause(adresse_pair);
    const auto it = s.pauses.index.constFind(adresse);
    if (it == s.pauses.index.cend()) {
        // A known device is checked as usual, however full the table is of strangers.
        if (appareil_connu(s, adresse) || !pleine_et_active(s)) {
            s.pauses.pleine_signalee = false;
            return {};
        }
        const bool premier = !s.pauses.pleine_signalee;
        s.pauses.pleine_signalee = true;
        return {.en_pause = true, .premier_refus = premier, .duree = s.pauses.base, .table_pleine = true};
    }
    EntreePause &e = **it;
    if (s.horloge.monotone() >= e.fin)
        return {};
    const bool premier = !e.signalee;
    e.signalee = true;
    return {.en_pause = true, .premier_refus = premier, .duree = e.duree};
}

std::chrono::milliseconds duree_pause(const Serveur &s, int echecs)
{
    const auto plafond = s.pauses.plafond;
    auto duree = s.pauses.base;
    // With a base of 5 s and a ceiling of 60 s, five wrong answers give 5, 10, 20, 40, 80, cut to
    // 60. Stopping at the ceiling also keeps a long series from overflowing.
    for (int i = 1; i < echecs && duree.count() > 0 && duree < plafond; ++i)
        duree *= 2;
    return std::min(duree, plafond);
}

void note_mauvaise_reponse(Serveur &s, const QString &adresse_pair)
{
    const QString adresse = cle_pause(adresse_pair);
    Pauses &p = s.pauses;
    EntreePause entree{.adresse = adresse};
    if (const auto it = p.index.find(adresse); it != p.index.end()) {
        entree = std::move(**it);
        p.entrees.erase(*it);
        p.index.erase(it);
    }
    const auto plein = [&p] { return p.entrees.size() >= static_cast<size_t>(std::max<qsizetype>(p.taille_max, 1)); };
    // A stranger never makes room by forgetting a known device's pause.
    const bool connue = appareil_connu(s, adresse);
    const auto evincable = [&](const EntreePause &e) { return connue || !appareil_connu(s, e.adresse); };
    if (plein()) {
        // The addresses whose pause has run out go first: they hold nothing back.
        const auto maintenant = s.horloge.monotone();
        for (auto e = p.entrees.begin(); e != p.entrees.end() && plein();) {
            if (maintenant >= e->fin && evincable(*e)) {
                p.index.remove(e->adresse);
                e = p.entrees.erase(e);
            } else {
                ++e;
            }
        }
    }
    for (auto e = p.entrees.begin(); e != p.entrees.end() && plein();) {
        if (evincable(*e)) {
            p.index.remove(e->adresse);
            e = p.entrees.erase(e);
        } else {
            ++e;
        }
    }
    ++entree.echecs;
    entree.duree = duree_pause(s, entree.echecs);
    entree.fin = s.horloge.monotone() + entree.duree;
    entree.signalee = false;
    p.entrees.push_back(std::move(entree));
    p.index.insert(adresse, std::prev(p.entrees.end()));
}

void note_bonne_reponse(Serveur &s, const QString &adresse_pair)
{
    const QString adresse = cle_pause(adresse_pair);
    if (const auto it = s.pauses.index.find(adresse); it != s.pauses.index.end()) {
        s.pauses.entrees.erase(*it);
        s.pauses.index.erase(it);
    }
}
