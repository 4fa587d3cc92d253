// Connection slots: one numbered instance of the socket array per connection, closed
// at once, after a delayed count of ticks, on the peer's close or on a socket error.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

struct Serveur;

// Connection request on the listener: opens client slot compteur_connexions + 1 (at
// the top of the counter's range, the lowest free number) and accepts on it. A
// connection that sends nothing is closed 50 ticks later, as a delayed close would.
void demande_connexion(Serveur &s, int16_t ecouteur, int32_t id);
// Closes and destroys a slot now; a missing slot gives two error-log entries. Cancels
// the delayed close armed for that connection.
void ferme_connexion(Serveur &s, int16_t slot);
// Closes slot `slot` only while it still carries connection `identite` (taken before
// a yield); a connection gone meanwhile is logged as a missing slot (two entries), and
// a later connection that took the number is left alone.
void ferme_connexion_de(Serveur &s, int16_t slot, uint64_t identite);
// Connection `identite` on `slot` begins to wait for the rest of its request: its
// source holds at most attentes_par_source_max such connections, the oldest of them
// closed (as a silent one is) to keep that. Never yields.
void note_attente(Serveur &s, int16_t slot, uint64_t identite);
// Arms the delayed close of the slot's connection: it closes `ticks` ticks from now.
// A close already armed for that connection keeps its count. Never acts on a later
// connection that reuses the number.
void fermeture_differee(Serveur &s, int16_t slot, int16_t ticks);
// The same for connection `identite` (taken before a yield): when it is gone, the
// count runs out on no slot, even if a later connection took the number.
void fermeture_differee_de(Serveur &s, int16_t slot, uint64_t identite, int16_t ticks);
// The peer closed slot n: the slot is destroyed, and the delayed close armed for its
// connection (or that its route would arm after its current yield) goes with it.
void fermeture_pair(Serveur &s, int16_t n);
// Accepting found no descriptor left: closes the oldest connection that has sent
// nothing yet (none waiting unread) or still waits for the rest of its request,
// whichever began first, as its silence delay would, so that its descriptor serves a
// new client. False when there is none.
bool libere_un_descripteur(Serveur &s);
// Connection `identite` sent its first bytes: it is no longer closed for its silence.
void premiers_octets(Serveur &s, uint64_t identite);
// Connection `identite` was answered and its route is about to yield; fin_cession,
// called once that yield returned (nested calls pair up innermost first), tells
// whether its peer closed it meanwhile.
void debut_cession(Serveur &s, uint64_t identite);
bool fin_cession(Serveur &s);
// The socket of slot n failed.
void erreur_socket(Serveur &s, int16_t n, int16_t numero, const QString &description);
// The TLS session of slot n failed (its connection is already closed, unanswered):
// one entry with the reason, and the slot goes.
void erreur_tls(Serveur &s, int16_t n, const QString &raison);
// Slot-state button: states of slots 0..8 into etat(0..8), status into Label14.
void etats_slots(Serveur &s);
// Ticks still to run on the delayed close armed on slot n's connection, as decimal
// digits; the empty text when none is armed.
QString compteur(const Serveur &s, int16_t n);
// A delayed close ran out: closes connection `identite` on `slot` (as
// ferme_connexion_de), and hands memory back when the server has gone idle. The
// schedule of delayed closes calls it.
void fermeture_echue(Serveur &s, int16_t slot, uint64_t identite);
// Number of delayed closes armed (tests, the slot-state view).
std::size_t fermetures_armees(const Serveur &s);
