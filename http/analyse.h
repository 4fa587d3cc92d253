// Taking apart the text of one request: its words, the page name of its target and of
// its Referer line, and the two fields of a command submission. Pure functions, no state.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <array>
#include <optional>

// Splits a request into words 1..6 (index 0 always empty). False (all entries empty) when the text, trimmed of
// spaces (U+0020 only) at both ends, has 32767 characters or more.
bool decoupe_mots(QStringView texte, std::array<QString, 7> &mots);

// Page name of a request target, or "t_err"; *trouve (when given) tells whether a name was found.
QString nom_page(const QString &cible, bool *trouve = nullptr);

// Page name of the first "Referer" line, the name in any letter case (an HTTP/2 browser behind a proxy sends
// "referer"); nothing when there is no "Referer" at or before position L-8 or no CR after it. A line with no "/" before its last character gives the whole line (never "domotique.htm").
std::optional<QString> page_referente(const QString &requete);

struct ChampsFormulaire {
    QString appareil;
    QString code_recu;
};

// Values of the device field and, after the "&" that ends it, of the code field; empty when not found.
ChampsFormulaire lit_champs(const QString &cle_appareil, const QString &cle_code, const QString &requete);

// A form value as a browser sends this page's form (application/x-www-form-urlencoded,
// ISO-8859-1): "+" is a space, "%XX" the character of byte XX; a "%" without two hex
// digits after it stays as it is.
QString decode_formulaire(const QString &valeur);

// True while `octets` are the first part of a request still to come: they begin with a
// complete request line (method, one space, a target, one space, "HTTP/d.d", CR LF)
// and either the empty line that ends the header block has not come, or the first
// Content-Length header (name in any letter case) announces more body than came.
// Anything else (a garbage line, no "HTTP/", a complete request) is false.
bool demande_incomplete(QByteArrayView octets);

// True when a target names the site's root: "/", or "/" followed by "?" and a query.
bool cible_racine(QStringView cible);
// True when the first "Referer" line (found as page_referente finds it) names the
// site's root: nothing, or "/" alone or followed by "?" and a query, after the host
// and port.
bool referent_racine(const QString &requete);

// The last address of the last "X-Forwarded-For" header (name in any letter case) of
// the request's header block, in its canonical form; nothing when there is no such
// header or its last element is no IPv4 or IPv6 address.
std::optional<QString> adresse_transmise(QStringView requete);
