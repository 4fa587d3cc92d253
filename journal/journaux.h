// The month's two journals: one plain-text line and one HTML line per outcome,
// appended whole, never rewritten.
#pragma once

#include "platform/texte/texte.h"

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
// One outcome in both journals, the text one first, their lines dated by one reading
// of the clock (so that both show the same second); a journal that cannot be written
// does not keep the other unwritten. What each write gave, and the text line.
struct EntreesJournaux {
    bool texte = false;
    bool html = false;
    QString ligne_texte;
};
EntreesJournaux journalise_les_deux(Serveur &s, const QString &statut, const QString &commande,
                                    const QString &suite = {});
// A refusal's entry ("NOK_erreur code" and the command) in both journals, each one
// while it stays within the month's cap (s.limites.plafond): past it, one line in that
// journal says so, and the entry goes to standard error instead. The entries of
// accepted submissions (journal_texte, journal_html) are never capped. False when a
// journal cannot be written.
bool journal_refus(Serveur &s, const QString &statut, const QString &commande);
// " " + the status right-aligned in 20 characters (a longer one whole) + " ".
QString statut_formate(const QString &statut);
