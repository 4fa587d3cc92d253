// The submissions accepted lately, so that the same form sent again (a double tap, a
// reload of the confirmation with resend) is answered again rather than refused.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

struct DerniereAcceptee;
struct Serveur;

// Notes that `adresse` had the submission (`appareil`, `code_recu`) accepted now, with
// the outcome of its start check (0, or the launch's error number and `raison`). The
// oldest entry is forgotten when the table is full. Never yields.
void note_acceptee(Serveur &s, const QString &adresse, const QString &appareil, const QString &code_recu,
                   int verification, const QString &raison = {});
// The start of that submission is known: refused (`resultat` the launch's number, and
// why), or started as run `numero`. Nothing when its entry is gone. Never yields.
void complete_acceptee(Serveur &s, const QString &adresse, const QString &appareil, const QString &code_recu,
                       int resultat, const QString &raison, uint64_t numero);
// The latest acceptance of the same submission from the same address within the last
// `duree` (60 s), or nothing. Never yields.
std::optional<DerniereAcceptee> acceptee_recente(Serveur &s, const QString &adresse, const QString &appareil,
                                                 const QString &code_recu);
