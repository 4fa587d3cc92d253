// Files read and written whole: a whole write to a descriptor, an append that is all
// or nothing, a whole read that never blocks on what is not a regular file, and the
// system's words for a failure.
#pragma once

#include "platform/fichiers/identite.h"

#include <QByteArray>
#include <QString>

// Writes all the bytes to the descriptor, write() again after a short write or an
// EINTR; false when a write fails or writes nothing.
bool ecrit_tout(int fd, const QByteArray &octets);

// Appends the bytes to the file (created when missing, with the permissions `mode`
// less the umask) in one write. All or nothing: when the write falls short (disk
// full), the file is cut back to its old length. False when the file cannot be opened
// or written, or is not a regular file (the open never blocks on a named pipe).
bool ajoute_au_fichier(const QString &chemin, const QByteArray &octets, unsigned mode = 0644);
// Writes `octets` as the whole new content of `chemin`: a new file (mode `mode` less
// the umask) written beside it, then put in its place, so that a reader sees the old
// content or the new, never a part. False when it could not be written (the old file
// stays).
bool remplace_fichier(const QString &chemin, const QByteArray &octets, unsigned mode = 0644);

// Reads a regular file whole; `identite`, when given, receives the identity of the
// file read. False when it cannot be opened or read (missing, a folder, a named pipe,
// a socket or a device, no permission); the open never blocks.
bool lit_fichier(const QString &chemin, QByteArray &contenu, IdentiteFichier *identite = nullptr);
// As lit_fichier, the bytes appended to what `contenu` holds (an answer's header,
// say), which stays as it is whatever the outcome.
bool lit_fichier_a_la_suite(const QString &chemin, QByteArray &contenu, IdentiteFichier *identite = nullptr);
// As lit_fichier; when it fails, *raison (when given) says why: the system's words for
// the call that failed ("Is a directory" for a folder), or that it is no regular file.
bool lit_fichier_avec_raison(const QString &chemin, QByteArray &contenu, QString *raison);
// The system's words for error number `erreur` (errno), in its locale.
QString raison_systeme(int erreur);
// True when nothing at all stands under the name: no file, folder or pipe, not even a
// link that leads nowhere.
bool nom_absent(const QString &chemin);
