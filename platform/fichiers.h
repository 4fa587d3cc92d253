// Small file helpers: whole appends, whole reads, and process limits.
#pragma once

#include <QByteArray>
#include <QString>

// Appends the bytes to the file (created when missing) in one write. All or nothing:
// when the write falls short (disk full), the file is cut back to its old length.
// False when the file cannot be opened or written.
bool ajoute_au_fichier(const QString &chemin, const QByteArray &octets);

// Reads a regular file whole. False when it cannot be opened or read (missing, a
// folder, no permission).
bool lit_fichier(const QString &chemin, QByteArray &contenu);

// Raises the soft limit of open files to the hard limit.
void releve_limite_fichiers();
