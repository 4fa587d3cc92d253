// The checks made before a command file is started, and the numbers a start reports
// for what the system said.
#pragma once

#include <QByteArray>
#include <QString>

// The checks a start makes before it starts anything: 0 when `dossier` + `nom` can be
// started (a folder, a regular file in it, executable or readable), otherwise 3
// (folder not found), 2 (file not found), 5 (access denied) or 31 (not a regular
// file). Starts nothing.
int verifie_fichier(const QString &dossier, const QString &nom);

// As verifie_fichier, and on success what the start needs: the folder's absolute path
// and the file's in the system's encoding, and whether the file runs directly (it is
// executable) or through /bin/sh.
int prepare_depart(const QString &dossier, const QString &nom, QByteArray &dossier_systeme, QByteArray &chemin,
                   bool &executable);

// The number a start reports for the system's error `erreur` (errno): 2 (file not
// found), 3 (folder not found), 5 (access denied), 8 (out of memory), 11 (bad format)
// or 26 (file busy).
int numero_lancement(int erreur);
