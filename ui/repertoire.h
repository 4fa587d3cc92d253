// The directory chooser's steps on the server's fields, and what its lists show (no widgets).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

struct Serveur;

// The chooser's answer to a validation with nothing chosen.
inline const QString message_choix_vide =
    QStringLiteral(" choississez  disques et répertoire en cliquant ");

// Load step, once the directory list shows rep_appli: Label2 := rep_commandes.
void chargement_repertoire(Serveur &s);
// The directory list's folder changed to `dossier`: Label2 := its path ending with "/".
void changement_dossier(Serveur &s, const QString &dossier);
// Validation of Label2: empty (spaces trimmed) -> message, false, nothing changes;
// otherwise rep_commandes := it, settings saved, catalogue reloaded, true (close).
// The main window's edit fields must already be in s.fenetre. May yield (it may show
// modal messages, which run a nested loop).
bool validation_repertoire(Serveur &s);

// The text with a final "/" appended when it has none.
QString avec_barre_finale(const QString &chemin);
// The drives a user picks from: the home folder first, the root, then the mount points
// of real file systems under it (no pseudo, memory or system mounts).
QStringList liste_disques();
// Index in `disques` of the one holding `dossier` (longest matching folder); -1: none.
qsizetype disque_de(const QStringList &disques, const QString &dossier);
// The visible subfolders of `dossier`, sorted by name without regard to case; nothing
// when the folder cannot be opened (missing, not a folder, not readable or enterable).
std::optional<QStringList> sous_dossiers(const QString &dossier);
