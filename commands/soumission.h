// The form sent back from the command page: checked against the outstanding code,
// then confirmed and launched, or refused with the error page; journalled either way.
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>

struct Serveur;

// The submission route for `requete` on `slot`, from the client address `adresse`
// (http/client.h: adresse_cliente). The Device and Code values are
// decoded as a browser encodes the form; the answer is checked against the code
// outstanding for the request's peer address. The same form sent again by that
// address within 60 s of its acceptance is answered again (nothing launched or
// written). A submission from an address in a pause (access/pause.h) is refused
// without being checked and keeps the outstanding code; any other refusal (a wrong
// answer, no code outstanding, a response outside 16 bits) starts that address's
// next pause, a right one ends its series. A right answer whose file cannot be
// started gets the page that says why, and "Erreur" + the number in the journals; the
// answer to a right one whose file passed the checks is sent once its start is known
// (by a call posted to the loop after this route has returned), the page that says
// why when the exec refused it.
// False on a failure (a response outside 16 bits, a send or journal that fails, a
// missing error page); *acceptee, when given, is set once the answer was accepted,
// so that the failure is logged without it. May yield.
bool soumission(Serveur &s, int16_t slot, const QString &requete, const QString &adresse,
                bool *acceptee = nullptr);
// The confirmation page for a command: with the link to its run's page (run `numero`,
// none for 0), and the sentence that says so when a run of the same command started
// `precedente` ago is still going.
QString page_confirmation(const QString &commande, uint64_t numero = 0,
                          std::optional<std::chrono::seconds> precedente = {});
// The confirmation of the same form sent again: it says the command was already taken
// into account.
QString page_deja_prise(const QString &commande, uint64_t numero = 0);
// The page of the confirmation's shape for a command whose file cannot be started,
// with the reason in words.
QString page_non_lancee(const QString &commande, const QString &raison);
