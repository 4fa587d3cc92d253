// The submissions accepted lately, so that the same form sent again (a double tap, a
// reload of the confirmation with resend) is answered again rather than refused.
#pragma once

#include <QString>
#include <optional>

struct Serveur;

// Notes that `adresse` had the submission (`appareil`, `code_recu`) accepted now, with
// the outcome of its start check (0, or the launch's error number). The oldest entry
// is forgotten when the table is full. Never yields.
void note_acceptee(Serveur &s, const QString &adresse, const QString &appareil, const QString &code_recu,
                   int verification);
// The start check's outcome of the same submission from the same address accepted
// within the last `duree` (60 s), or nothing. Never yields.
std::optional<int> acceptee_recente(Serveur &s, const QString &adresse, const QString &appareil,
                                    const QString &code_recu);
