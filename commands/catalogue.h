// The command catalogue: the command files of the commands folder, at most 50.
#pragma once

#include <QString>

struct Serveur;

// Lists rep_commandes afresh into liste_commandes / nb_commandes, leaving out (and
// counting in `ecartes`) the names the command page cannot carry. With no command
// file there that the page can offer (or a folder that cannot be listed), shows the
// message and leaves the catalogue as it was. May yield (the message box runs a
// nested loop).
void charge_commandes(Serveur &s);
// The catalogue follows its folder: at most once a second, the commands folder is
// looked at, and when it changed since the last load (a file added, removed or
// renamed, or another folder), the catalogue is loaded again; a folder left with no
// command file empties it (the message says so), so that no removed file is offered.
// True when it was loaded again. May yield (the message box).
bool suit_dossier_commandes(Serveur &s);
// True when a browser can show `nom` as an option of the ISO-8859-1 page and send it
// back unchanged: no control character (C0, DEL, C1), nothing outside ISO-8859-1
// (bytes of the file name that were no valid UTF-8 among them), no blank that a
// browser strips or collapses (a leading or trailing space, two spaces in a row).
bool nom_portable(const QString &nom);
