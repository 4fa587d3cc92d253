// The start of a command file of a folder: detached, in a session of its own, with
// that folder as working directory; never waited for here (its end is the business
// of the children's registry, enfants.h).
#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <sys/types.h>

// A start of `dossier` + `nom` in a session of its own, in two steps, so that one
// thread can have several under way. An executable file runs directly, any other
// regular file through /bin/sh; the path is an argument, never a command line; no
// descriptor of the caller is inherited. commence_fichier makes the checks and the
// child and returns at once (0), or the error number; the child's exec is then seen
// through `descripteur()` (readable once the child has reached it or failed), and
// acheve_fichier gives the outcome, waiting for it when it is not known yet: 33, or
// 2 (file not found), 3 (folder not found), 5 (access denied), 8 (out of memory),
// 11 (bad format), 26 (file busy) or 31 (not a regular file). Any thread; nothing is
// kept of the child here: its end is watched by the caller (Enfants::suit).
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
