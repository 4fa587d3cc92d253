// The month's two journals: one plain-text line and one HTML line per outcome,
// appended whole, never rewritten.
#pragma once

#include "platform/texte.h"

#include <QString>

struct Serveur;

// Appends "date * time  :   *** <status> pour  commande : <command><suite>" CR LF to
// journal_txt, the command as valeur_journal writes it (on one line, at most 255
// characters and "..."), `suite` as it is. False when the journal cannot be opened or
// written (nothing of the entry is left behind then).
bool journal_texte(Serveur &s, const QString &statut, const QString &commande, const QString &suite = {});
// The same line after "<br>", status, command (cut first) and suite escaped, to
// journal_htm.
bool journal_html(Serveur &s, const QString &statut, const QString &commande, const QString &suite = {});
// The text line journal_texte would write now (for standard error, when it cannot).
QString ligne_journal_texte(Serveur &s, const QString &statut, const QString &commande, const QString &suite = {});
// " " + the status right-aligned in 20 characters (a longer one whole) + " ".
QString statut_formate(const QString &statut);
