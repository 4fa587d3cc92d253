// The shell launch: starts a command file of a folder, detached, with that folder as
// working directory, never waited for (its end is reaped).
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <sys/types.h>

// How a started command ended.
struct FinCommande {
    bool par_signal = false;  // ended by signal `numero`; otherwise exited with status `numero`
    int numero = 0;
    std::chrono::nanoseconds duree{0};  // from its start to its reaping, on the steady clock
};
using SuiteCommande = std::function<void(const FinCommande &)>;

// A start of `dossier` + `nom` in a session of its own, in two steps, so that one
// thread can have several under way. An executable file runs directly, any other
// regular file through /bin/sh; the path is an argument, never a command line; no
// descriptor of the caller is inherited. commence_fichier makes the checks and the
// child and returns at once (0), or the error number; the child's exec is then seen
// through `descripteur()` (readable once the child has reached it or failed), and
// acheve_fichier gives the outcome, waiting for it when it is not known yet: 33, or
// 2 (file not found), 3 (folder not found), 5 (access denied), 8 (out of memory),
// 11 (bad format), 26 (file busy) or 31 (not a regular file). Any thread; nothing is
// kept of the child until suit_enfant.
struct BlocDepart;
struct Depart {
    pid_t pid = 0;
    std::chrono::steady_clock::time_point debut;
    int resultat = 0;                  // once known
    std::unique_ptr<BlocDepart> bloc;  // what the child uses until its exec
    // -1 once the outcome is known.
    int descripteur() const;
    Depart();
    ~Depart();  // waits for the child's exec, if it has not been seen
    Depart(Depart &&) noexcept;
    Depart &operator=(Depart &&) noexcept;
};
int commence_fichier(const QString &dossier, const QString &nom, Depart &depart);
int acheve_fichier(Depart &depart);
// Keeps the record of child `pid`, started at `debut`, while it runs: the child is
// never waited for; once it has ended, the event loop reaps it and calls `a_la_fin`
// (when given) with how it ended, unless oublie_suites(proprietaire) came first. No
// record is left once it is reaped. Event thread only.
void suit_enfant(pid_t pid, std::chrono::steady_clock::time_point debut, const void *proprietaire,
                 SuiteCommande a_la_fin);

// The children started for `proprietaire` will be reaped without a call: it is going.
void oublie_suites(const void *proprietaire);

// The checks commence_fichier makes before it starts anything: 0 when `dossier` + `nom`
// can be started (a folder, a regular file in it, executable or readable), otherwise
// 3 (folder not found), 2 (file not found), 5 (access denied) or 31 (not a regular
// file). Starts nothing.
int verifie_fichier(const QString &dossier, const QString &nom);

// Reaps the children that have ended; the children started and not yet reaped (tests).
int enfants_en_cours();
