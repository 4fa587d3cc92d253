/*
 * Holds back addresses after wrong answers, with a list ordered by latest wrong answer and an
 * index from key to list node, which must change together. note_mauvaise_reponse starts a pause or
 * a longer one, consulte_pause tells whether it still runs, and note_bonne_reponse drops the entry
 * with its count.
 */
#include "access/pause.h"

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

// True when the table is full and every address in it is still paused.
bool pleine_et_active(const Serveur &s)
{
    const Pauses &p = s.pauses;
    if (p.entrees.size() < static_cast<size_t>(std::max<qsizetype>(p.taille_max, 1)))
        return false;
    const auto maintenant = s.horloge.monotone();
    // One pause that has run out is enough for false: note_mauvaise_reponse can take that entry's
    // place.
    return std::all_of(p.entrees.begin(), p.entrees.end(), [&](const EntreePause &e) { return maintenant < e.fin; });
}

} // namespace

EtatPause consulte_pause(Serveur &s, const QString &adresse_pair)
{
    const QString adresse = cle_pause(adresse_pair);
    const auto it = s.pauses.index.constFind(adresse);
    if (it == s.pauses.index.cend()) {
        if (!pleine_et_active(s)) {
            s.pauses.pleine_signalee = false;
            return {};
        }
        const bool premier = !s.pauses.pleine_signalee;
        s.pauses.pleine_signalee = true;
        return {.en_pause = true, .premier_refus = premier, .duree = s.pauses.base, .table_pleine = true};
    }
    EntreePause &e = **it;
    // The entry stays after its pause ends, so its count survives and the next wrong answer still
    // lengthens the pause.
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
        // Taken out before the room check, so an address already held keeps its count and pushes
        // no other out.
        entree = std::move(**it);
        p.entrees.erase(*it);
        p.index.erase(it);
    }
    const auto plein = [&p] { return p.entrees.size() >= static_cast<size_t>(std::max<qsizetype>(p.taille_max, 1)); };
    if (plein()) {
        // The addresses whose pause has run out go first: they hold nothing back.
        const auto maintenant = s.horloge.monotone();
        // The whole list may need a look: an older entry with a longer pause can outlast a newer
        // one.
        for (auto e = p.entrees.begin(); e != p.entrees.end() && plein();) {
            if (maintenant >= e->fin) {
                p.index.remove(e->adresse);
                e = p.entrees.erase(e);
            } else {
                ++e;
            }
        }
    }
    while (!p.entrees.empty() && plein()) {
        p.index.remove(p.entrees.front().adresse);
        p.entrees.pop_front();
    }
    ++entree.echecs;
    entree.duree = duree_pause(s, entree.echecs);
    entree.fin = s.horloge.monotone() + entree.duree;
    // Each new pause gets its own first refusal.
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
