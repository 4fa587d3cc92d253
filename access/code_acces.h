// The one-time access code and the secret formula that answers it.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

struct Serveur;

// Draws six digits "1".."9" from the server's generator, makes them the outstanding
// code (code_emis) and returns them.
QString tire_code(Serveur &s);

// Evaluates the formula in effect over `code`, strictly left to right, and empties
// code_emis when `code` has six characters. A code of another length gives 0 and
// changes nothing. Only the formula's first ten characters take part; an operator
// without an operand after it counts it as 0. Nothing when the result does not fit
// 16 bits (no 16-bit answer can match it).
std::optional<int16_t> calcule_code(Serveur &s, const QString &code);

// The same evaluation as a pure function of formula and code (no state).
int32_t evalue_formule(const QString &formule, const QString &code);
