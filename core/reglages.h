// The settings file: section "WEB" of torvane.ini, its keys, defaults and checks.
#pragma once

#include <QString>

struct Serveur;

// Loads the keys into the values in effect and the window fields (the TLS and proxy
// keys, which no window shows, into the values only). Checks nothing. A missing file
// loads the defaults; a file that stands under the name but cannot be read loads
// nothing: false then, *raison (when given) saying why.
bool lit_reglages(Serveur &s, QString *raison = nullptr);
// Checks the window fields and writes the settings by one write; stops at the first
// refusal with a modal message (port, then formula) and resets the refused field, the
// keys before it written. A formula saved other than the built-in default takes the
// window's warning away. False when the file could not be written: the old one stays
// whole, a modal message names it and the reason, and the values in effect follow the
// fields all the same; a refused field alone is no failure. May yield (the message box
// runs a nested loop in which requests are handled).
// `par_l_operateur` false (the save of the start-up and the one at the end): a refused
// field keeps its text, so that nothing is ever saved over the file's value with a
// replacement, and the file keeps that key as it was.
bool enregistre_reglages(Serveur &s, bool par_l_operateur = true);
// The port read from the file can be listened on: 1 to 65535 (the save's own range,
// 200 to 64000, is narrower; a port between them is in effect all the same).
bool port_ecoutable(const Serveur &s);
// True when the text is a formula: at most 10 characters, "1".."6" at odd positions,
// "+" or "*" at even ones, ending with a position (so never empty).
bool formule_valide(const QString &texte);
// True when the formula in effect is the built-in default (TORVANE_FORMULE_DEFAUT).
bool formule_par_defaut(const Serveur &s);
// The part of the text before its first NUL (the whole text when it has none).
QString coupe_nul(const QString &texte);

inline const QString section_reglages = QStringLiteral("WEB");
