// The numbered socket array of the server: non-blocking TCP sockets on one epoll set,
// the loop's own when its dispatcher is the epoll one, otherwise watched from Qt's loop
// by a single QSocketNotifier. Instance 0 listens; client
// instances are created and destroyed by number. Events run on the main thread.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;
class ContexteTls;

class SocketsHttp {
public:
    // State numbers as the server shows them (scoped: ecoute and ferme are also calls).
    enum class Etat : int {
        ferme = 0, ouvert = 1, ecoute = 2, connexion_en_attente = 3, resolution = 4,
        hote_resolu = 5, connexion_en_cours = 6, connecte = 7, fermeture = 8, erreur = 9
    };

    // The four events. Each handler may call back into this object, and may yield
    // (which runs traite() again): the dispatch is re-entrant.
    struct Evenements {
        // A connection is waiting on listening instance n; accepte(m, id) takes it.
        // A connection that no handler accepted is closed when the handler returns.
        std::function<void(int16_t n, int32_t id)> demande_connexion;
        // Bytes are waiting on instance n. Not raised again for n while a previous
        // arrival handler of n is still running; what came meanwhile is raised
        // once that handler returns.
        std::function<void(int16_t n, int32_t nombre)> arrivee;
        // The peer ended the stream in order.
        std::function<void(int16_t n)> fermeture;
        // A reset (10054) or another socket failure, with its description.
        std::function<void(int16_t n, int16_t numero, const QString &description)> erreur;
        // Optional: accepting failed for lack of descriptors or memory; raised once per
        // run of failures (the waiting connections are closed, nothing spins), with one
        // descriptor left free for the handler (it may append to a file).
        std::function<void(const QString &raison)> echec_acceptation;
        // Optional: the TLS session of instance n failed (a handshake refused, a
        // plain-text request on the TLS port, a bad record), with OpenSSL's reason
        // bounded to a line; the connection is already closed, unanswered. Without
        // this handler, erreur is raised (10053).
        std::function<void(int16_t n, const QString &raison)> echec_tls;
        // Optional: no descriptor is left for a waiting connection. The handler may
        // close a connection to free one and return true: accepting is tried again
        // (a bounded number of times) before the connections are refused.
        std::function<bool()> manque_descripteur;
    };

    explicit SocketsHttp(Evenements evenements);
    ~SocketsHttp();
    SocketsHttp(const SocketsHttp &) = delete;
    SocketsHttp &operator=(const SocketsHttp &) = delete;

    // A fresh, closed instance n (0..32767). False when n exists or is negative.
    bool cree(int16_t n);
    // Destroys instance n; a connection still attached to it is closed as by ferme().
    // False when n does not exist.
    bool detruit(int16_t n);
    bool existe(int16_t n) const;
    // The lowest number from `depuis` on that no instance holds; -1 when all do.
    int16_t premier_libre(int16_t depuis) const;
    // Number of existing instances, instance 0 included.
    int nombre() const;

    // LocalPort: the port that ecoute() binds. False when n does not exist.
    bool port_local(int16_t n, int32_t port);
    // Listen on every address (IPv6 and IPv4) at the instance's LocalPort. False with
    // a readable reason in *raison when the port cannot be taken.
    bool ecoute(int16_t n, QString *raison = nullptr);
    // Makes listening instance n speak TLS with `contexte` from its next connection
    // on (the connections already made keep theirs); a null contexte makes it plain
    // again. False when n is not listening. Handshakes take their turn: a pass of the
    // loop makes a few handshake steps at most, after the other ready connections, and
    // a TLS listener accepts no more than that while steps wait; at most 1,024
    // connections are in their handshake at once, the oldest unfinished one closed past
    // that (fermeture is raised for it, with nothing received).
    bool tls(int16_t n, std::shared_ptr<ContexteTls> contexte);
    // The port actually bound by a listening instance (useful after LocalPort 0).
    int32_t port_effectif(int16_t n) const;
    // Accept: attaches the waiting connection id (from demande_connexion) to instance n.
    // False when n does not exist or id is not waiting.
    bool accepte(int16_t n, int32_t id);

    // Raises arrivee for the bytes that wait unread on n (consulte), as when they came
    // and under the same rules: never while an arrival handler of n runs. Nothing when
    // n carries no connection, no byte waits, or the peer's end was already reported.
    // May yield.
    void annonce(int16_t n);
    // GetData: every byte received and not yet read. False when n does not exist.
    bool recupere(int16_t n, QByteArray &donnees);
    // The bytes received and not yet read, left where they are (the next arrival
    // announces them again with what came since); empty when n carries no connection.
    // Valid until the next call on this object.
    QByteArrayView consulte(int16_t n) const;
    // SendData: queues the bytes and returns at once. False when n does not exist,
    // carries no open connection (closed, reset), its sending direction was ended by
    // termine(), or the bytes do not fit the output budget (see budget_sortie).
    bool envoie(int16_t n, const QByteArray &octets);
    // envoie() of the last bytes of n's connection, then termine(): the end of the
    // stream leaves with them, in their last segment.
    bool envoie_et_termine(int16_t n, const QByteArray &octets);
    // Ends the sending direction of n's connection as soon as everything queued on it
    // has left (a TCP half-close): the peer sees the end of the stream at once, while
    // reading, the instance and its events go on. False when n carries no open
    // connection.
    bool termine(int16_t n);
    // The most bytes queued for sending on all connections together (attached and
    // lingering), counting both what waits here and what the kernel's send queues of
    // their sockets still hold. A send beyond it first looks at those queues again
    // (what the readers took is no longer counted), then drops the answers of lingering
    // closes that made no progress for a second, stalest first (with a reset, so that
    // the kernel drops what it holds of them too), and fails when that is not enough.
    void budget_sortie(qsizetype octets);
    // How long an answer queued on a lingering close is kept while neither the server's
    // sends nor the kernel's send queue for that socket move (30 s; tests shorten it).
    void delai_lecteur_lent(std::chrono::milliseconds delai);
    // Bytes counted against the budget: queued for sending on all connections together,
    // and taken by the kernel but still in their sockets' send queues when last looked at
    // (bytes the kernel took count until a look shows them gone).
    qsizetype octets_en_file() const;
    // Close: the connection ends; what was queued still reaches the peer (lingering
    // close: dropped only after 30 s in which neither the sends nor the kernel's send
    // queue of the socket moved, and the peer's end awaited 5 s at most, longer while the
    // kernel's send queue still holds some of the answer and shrinks, with the same 30 s
    // rule). A connection that neither received nor sent a byte is closed at once.
    // The instance stays, closed. False when n does not exist.
    bool ferme(int16_t n);
    // Close at once, as for a connection that carried nothing: nothing more is sent or
    // awaited, and the descriptor is free again now (a peer that sent bytes not read
    // may see a reset). For a connection given up to make room. False when n does not
    // exist.
    bool abandonne(int16_t n);
    // State of instance n, or nothing when n does not exist.
    std::optional<int> etat(int16_t n) const;
    // True when bytes from the peer of n's connection wait unread (here or in the
    // kernel).
    bool octets_en_attente(int16_t n) const;
    // True when bytes queued for n's peer have not all left yet.
    bool envoi_en_cours(int16_t n) const;
    // Identity of the connection attached to instance n (never reused), or 0.
    uint64_t identite(int16_t n) const;
    // The peer address of n's connection as text ("192.168.1.20", "fe80::1"; an IPv4
    // peer of the IPv6 listener in its IPv4 form), or empty when n carries none.
    QString adresse_pair(int16_t n) const;

    // Runs the ready socket events once (never blocks); the notifier calls it. May yield.
    void traite();
    // Follows a pass of Qt's loop (the yield): runs traite(), unless the pass itself
    // delivered the ready socket events (the epoll dispatcher's set), and raises what
    // they left due. May yield.
    void acheve_passe();
    // The batch of ready events whose handlers run now: every handler of one batch sees
    // the same number, and a yield ends the batch (what runs after it sees another
    // number). 0 outside any batch. What all the batch's requests had in hand when
    // it began may be looked at once for all of them (the command page's templates, the
    // kept files).
    uint64_t lot() const;

    // Connections whose lingering close is still going on (tests, benchmarks).
    int fermetures_en_cours() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};
