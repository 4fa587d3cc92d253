// The pause of a peer address after wrong answers: its submissions are refused
// without being checked until the pause ends; each further wrong answer doubles it.
#pragma once

#include <QString>
#include <chrono>

struct Serveur;

// What the pause of an address makes of a submission arriving now.
struct EtatPause {
    bool en_pause = false;              // refused without being checked
    bool premier_refus = false;         // the first refusal of this pause: journalled and logged
    std::chrono::milliseconds duree{0}; // the length of this pause
    bool table_pleine = false;          // refused as every address the table holds is paused
};

// The key of an address in the table of pauses: an IPv4 address as it is, an IPv6
// one by its /64 ("2001:db8:1:2::/64"), which a single host can fill with addresses.
QString cle_pause(const QString &adresse);
// The pause of `adresse` now; notes the first refusal of a pause as made (the next
// ones of that pause are not first). An address the table does not hold, while the
// table is full of addresses still paused, is refused as paused too (the first such
// refusal of a full table is the one written down), so that cycling through
// addresses gains no checked try. Never yields.
EtatPause consulte_pause(Serveur &s, const QString &adresse);
// A wrong answer from `adresse`: a pause starts now, the base length after the first
// one, doubled with each further one, at most the ceiling. The address becomes the
// newest; when the table is full, an address whose pause has run out is forgotten
// first, otherwise the one of the oldest wrong answer. Never yields.
void note_mauvaise_reponse(Serveur &s, const QString &adresse);
// A right answer from `adresse`: its series of wrong answers ends. Never yields.
void note_bonne_reponse(Serveur &s, const QString &adresse);
// The length of the pause after `echecs` wrong answers in a row (1 and more).
std::chrono::milliseconds duree_pause(const Serveur &s, int echecs);
