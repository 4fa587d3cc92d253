// Numeric value of a text and rounding to whole numbers, halves to the even neighbour.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// The number that the text begins with: blanks, tabs and line feeds are dropped
// wherever they stand, then an optional sign, digits, one ".", digits and an optional
// exponent (E, e, D or d) are read; 0 when no digit was read.
double valeur_numerique(const QString &texte);

// Nearest whole number, halves to even; nothing outside -32768..32767 (or the 32-bit
// range), or for a value that is not finite.
std::optional<int16_t> arrondi_16(double v);
std::optional<int32_t> arrondi_32(double v);
