#include "access/pause.h"

#include "core/serveur.h"

#include <algorithm>

EtatPause consulte_pause(Serveur &s, const QString &adresse)
{
    const auto it = s.pauses.index.constFind(adresse);
    if (it == s.pauses.index.cend())
        return {};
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
    for (int i = 1; i < echecs && duree.count() > 0 && duree < plafond; ++i)
        duree *= 2;
    return std::min(duree, plafond);
}

void note_mauvaise_reponse(Serveur &s, const QString &adresse)
{
    Pauses &p = s.pauses;
    EntreePause entree{.adresse = adresse};
    if (const auto it = p.index.find(adresse); it != p.index.end()) {
        entree = std::move(**it);
        p.entrees.erase(*it);
        p.index.erase(it);
    }
    while (!p.entrees.empty() && p.entrees.size() >= static_cast<size_t>(std::max<qsizetype>(p.taille_max, 1))) {
        p.index.remove(p.entrees.front().adresse);
        p.entrees.pop_front();
    }
    ++entree.echecs;
    entree.duree = duree_pause(s, entree.echecs);
    entree.fin = s.horloge.monotone() + entree.duree;
    entree.signalee = false;
    p.entrees.push_back(std::move(entree));
    p.index.insert(adresse, std::prev(p.entrees.end()));
}

void note_bonne_reponse(Serveur &s, const QString &adresse)
{
    if (const auto it = s.pauses.index.find(adresse); it != s.pauses.index.end()) {
        s.pauses.entrees.erase(*it);
        s.pauses.index.erase(it);
    }
}
