// The shell launch: starts a command file of a folder, detached, with that folder as
// working directory, never waited for (its end is reaped).
#pragma once

#include <QString>

// Starts `dossier` + `nom`. An executable file runs directly, any other regular file
// through /bin/sh; the path is an argument, never a command line; no descriptor of
// the caller is inherited. Returns 33 on success, otherwise 2 (file not found),
// 3 (folder not found), 5 (access denied), 8 (out of memory), 11 (bad format),
// 26 (file busy) or 31 (not a regular file).
int lance_fichier(const QString &dossier, const QString &nom);

// The checks lance_fichier makes before it starts anything: 0 when `dossier` + `nom`
// can be started (a folder, a regular file in it, executable or readable), otherwise
// 3 (folder not found), 2 (file not found), 5 (access denied) or 31 (not a regular
// file). Starts nothing.
int verifie_fichier(const QString &dossier, const QString &nom);

// Children started and not yet reaped (tests).
int enfants_en_cours();
