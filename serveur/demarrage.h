// Start-up of the server in its fixed order with the hook-up of the socket events to
// their handlers, the month roll-over and the unload.
#pragma once

#include <QString>
#include <QStringList>

struct Serveur;

// Runs the start-up steps for a program whose folder is `dossier_programme`: paths,
// settings (read, then saved), response header, listener, random seed, catalogue,
// month and journal paths, and starts Timer1. False when the listener could not be
// opened: the reason went to the error log and to the operator's message box. False
// too, and *reglages_illisibles (when given) set, when a settings file stands under
// its name but cannot be read: the message box names it and the reason, and nothing
// else ran (no listener, nothing written); the program must not go on. The same when
// the port read cannot be listened on (0, letters, past 65535): the message names the
// value and the file. May yield (a message box runs a nested loop in which requests
// are handled).
bool demarrage(Serveur &s, const QString &dossier_programme, bool *reglages_illisibles = nullptr);
// What the start-up found, one fact a line, in this order: the port the listener
// took, each address to open on the home network, each https address and the
// certificate's fingerprint (or why there is none), the number of command files (and
// of those left out) and the commands folder. Another fact is one more line of this
// list.
QStringList faits_demarrage(const Serveur &s);
// s.fenetre.faits_demarrage := faits_demarrage(s), and the windows are told; run at
// the end of the start-up and after a new commands folder was loaded.
void note_faits_demarrage(Serveur &s);
// Timer1 tick: keeps mois_courant current and moves the journal paths to a new month.
void bascule_mois(Serveur &s);
// The operator closes the main window (or the process is asked to end): settings
// saved. False when they could not be written (the message box said why): the
// program then ends with status 1. May yield (a refused field or a failed write shows
// the message box).
bool dechargement(Serveur &s);
// Says once, at start-up, that the formula in effect is the built-in default, or one
// that gives every code the same answer (which accepts nothing): one line on standard
// error, and the main window's title (no message box: the start-up never waits for
// the operator). Nothing for any other formula. Never yields.
void annonce_formule_par_defaut(Serveur &s);
