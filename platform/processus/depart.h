// The start of a command file of a folder: detached, in a session of its own, with
// that folder as working directory; never waited for here (its end is the business
// of the children's registry, enfants.h).
#pragma once

#include <QByteArray>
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
    // A start refused by the exec itself: the system's error (errno), and the
    // interpreter named by the file's first line ("#!"), as its bytes stand (a CR at
    // its end included), when the file has one; 0 and empty otherwise.
    int erreur = 0;
    QByteArray interpreteur;
};

// Starts `dossier` + `nom` with glibc's posix_spawn: an executable file runs directly,
// any other regular file (or an executable one that the system cannot run, such as a
// script without "#!") through /bin/sh; the path is an argument, never a command
// line. The child gets a session of its own, default signal dispositions and an
// empty mask, the folder as working directory, stdin from /dev/null and no descriptor
// of the caller above 2. Its stdout and stderr go to the file `sortie` (created or
// emptied, appended to: the child writes to it directly, never through the caller),
// or to /dev/null when `sortie` is empty or cannot be opened. Blocks the calling
// thread (only) until the child has reached its exec or failed; returns
// depart.resultat. Any thread; nothing is kept of the child here: its end is watched
// by the caller (Enfants::suit).
int demarre_fichier(const QString &dossier, const QString &nom, const QByteArray &sortie, Depart &depart);
