// The start of a command file of a folder: detached, in a session of its own, with
// that folder as working directory; never waited for here (its end is the business
// of the children's registry, enfants.h).
#pragma once

#include <QString>

#include <chrono>
#include <sys/types.h>

// A start made, or refused.
struct Depart {
    pid_t pid = 0;
    std::chrono::steady_clock::time_point debut;
    // 33 once started, otherwise 2 (file not found), 3 (folder not found), 5 (access
    // denied), 8 (out of memory), 11 (bad format), 26 (file busy) or 31 (not a
    // regular file).
    int resultat = 0;
};

// Starts `dossier` + `nom` with glibc's posix_spawn: an executable file runs directly,
// any other regular file (or an executable one that the system cannot run, such as a
// script without "#!") through /bin/sh; the path is an argument, never a command
// line. The child gets a session of its own, default signal dispositions and an
// empty mask, the folder as working directory, stdin from /dev/null and no descriptor
// of the caller above 2. Blocks the calling thread (only) until the child has reached
// its exec or failed; returns depart.resultat. Any thread; nothing is kept of the
// child here: its end is watched by the caller (Enfants::suit).
int demarre_fichier(const QString &dossier, const QString &nom, Depart &depart);
