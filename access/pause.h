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
};

// The pause of `adresse` now; notes the first refusal of a pause as made (the next
// ones of that pause are not first). Never yields.
EtatPause consulte_pause(Serveur &s, const QString &adresse);
// A wrong answer from `adresse`: a pause starts now, the base length after the first
// one, doubled with each further one, at most the ceiling. The address becomes the
// newest; when the table is full, the address of the oldest wrong answer is
// forgotten. Never yields.
void note_mauvaise_reponse(Serveur &s, const QString &adresse);
// A right answer from `adresse`: its series of wrong answers ends. Never yields.
void note_bonne_reponse(Serveur &s, const QString &adresse);
// The length of the pause after `echecs` wrong answers in a row (1 and more).
std::chrono::milliseconds duree_pause(const Serveur &s, int echecs);
