// The one way to answer a request: the response header, the body turned to Latin-1,
// the send, the yield and the close (now, or delayed), all for one connection.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

struct Serveur;

// How the connection ends once its answer is sent.
enum class FinReponse : uint8_t {
    differee,   // the slot's delayed close (50 ticks) is armed
    immediate,  // the slot is closed at once
};

struct Reponse {
    QString texte{};      // after the header, turned to Latin-1
    // texte begins with entete_http already; or, when texte is empty, octets begin
    // with its bytes (entete_octets).
    bool entete_compris = false;
    QByteArray octets{};  // after the text, sent as they are (a file, a journal)
    FinReponse fin = FinReponse::differee;
    // The connection the answer is for, when the route took it before a yield of its
    // own; 0: the one the slot carries now.
    uint64_t identite = 0;
};

// entete_http as bytes, encoded again only when entete_http changed; valid until the
// next call or the next change of entete_http.
const QByteArray &entete_octets(Serveur &s);
// `entete` with the header line `ligne` (CR LF ended) right after its status line,
// appended to `octets`: the one or two answers that carry a line of their own.
void ajoute_entete_avec(QByteArray &octets, const QByteArray &entete, QByteArrayView ligne);

// Sends entete_http, r.texte and r.octets on `slot` and ends the sending direction
// once they have left (the client sees the end of the body at once), yields once when
// they did not leave whole, then closes or arms the delayed close of that connection
// only (at once when they left whole): when its
// peer closed it during the yield, nothing is closed, armed or logged; when the yield
// saw it go otherwise (a reset) and a new one take the slot's number, the close is
// logged as for a missing slot and the new connection is left alone. False, with nothing sent and nothing closed,
// when the slot no longer carries r.identite or the send fails (a slot already
// answered cannot be answered again). May yield.
bool repond(Serveur &s, int16_t slot, const Reponse &r);
