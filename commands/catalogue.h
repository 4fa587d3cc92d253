// The command catalogue: the command files of the commands folder, at most 50.
#pragma once

#include <QString>

struct Serveur;

// Lists rep_commandes afresh into liste_commandes / nb_commandes. With no command
// file there (or a folder that cannot be listed), shows the message and leaves the
// catalogue as it was. May yield (the message box runs a nested loop).
void charge_commandes(Serveur &s);
// True when the text holds no space (U+0020).
bool sans_espace(const QString &texte);
