// The one-time access code and the secret formula that answers it.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

struct Serveur;

// Draws six digits "1".."9" from the server's generator, makes them the outstanding
// code of `adresse` (replacing its earlier one) and the last code drawn (code_emis),
// and returns them. With the table full, the address whose code was drawn longest ago
// is forgotten.
QString tire_code(Serveur &s, const QString &adresse = QString());

// The outstanding code of `adresse`, or the empty text.
QString code_de(const Serveur &s, const QString &adresse);
// The code a refusal entry shows for a request of `adresse`: its own outstanding code,
// or the last one drawn (code_emis) when it has none.
QString code_montre(const Serveur &s, const QString &adresse);

// What a submission of `adresse` made of its code.
struct CodeEvalue {
    bool en_attente = false;          // the address had a code outstanding
    std::optional<int16_t> attendu;   // the formula's value over it (as calcule_code)
};
// Evaluates the formula over the outstanding code of `adresse` and uses that code up
// (code_emis too when it was that code); the codes of other addresses stay.
CodeEvalue consomme_code(Serveur &s, const QString &adresse);
// The formula's value over the outstanding code of `adresse`, leaving it outstanding;
// nothing when it has none or the value does not fit 16 bits.
std::optional<int16_t> valeur_sans_consommer(const Serveur &s, const QString &adresse);

// Evaluates the formula in effect over `code`, strictly left to right, and empties
// code_emis when `code` has six characters. A code of another length gives 0 and
// changes nothing. Only the formula's first ten characters take part; an operator
// without an operand after it counts it as 0. Nothing when the result does not fit
// 16 bits (no 16-bit answer can match it).
std::optional<int16_t> calcule_code(Serveur &s, const QString &code);

// The same evaluation as a pure function of formula and code (no state).
int32_t evalue_formule(const QString &formule, const QString &code);
// True when the formula gives every code the same answer (the empty one, one that
// ends in "*", one with no position: "7", "**"): a guess of that answer would always
// be right. Its operands are the code's digits (1 to 9) or 0, joined by + and * from
// left to right, so the answer grows with the digits unless none of them counts: the
// codes 111111 and 999999 tell.
bool formule_sans_effet(const QString &formule);
