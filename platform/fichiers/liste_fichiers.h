// The file list of a folder: ordinary, non-hidden files whose names end in "bat" or in
// ".sh", in any letter case, sorted by name without regard to case.
#pragma once

#include <QString>
#include <QStringList>

// The names (without folder) of the command files of `dossier`; nothing when the
// folder does not exist or cannot be listed (*lisible then false). A file whose name
// is no valid UTF-8 cannot be named back to the system: it is left out of the list
// and counted in *illisibles.
QStringList liste_fichiers_commande(const QString &dossier, bool *lisible = nullptr, int *illisibles = nullptr);
