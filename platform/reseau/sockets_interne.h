// Private to the socket array: the records behind the instances and the state that
// the dispatch (sockets_evenements.cpp) and the calls (sockets.cpp) share.
#pragma once

#include "platform/reseau/echeancier.h"
#include "platform/reseau/repartiteur.h"
#include "platform/reseau/sockets.h"
#include "platform/reseau/tls.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <netinet/in.h>
#include <sys/socket.h>
#include <memory>
#include <sys/epoll.h>
#include <unordered_map>
#include <vector>

namespace sockets_interne {

using horloge = std::chrono::steady_clock;

inline constexpr int nombre_instances = 32768;
inline constexpr int lot_evenements = 256;
inline constexpr qsizetype plafond_entree = qsizetype{1} << 20;  // stop reading beyond this
inline constexpr int profondeur_max = 16;                         // nested arrival handlers
inline constexpr int lectures_jetees_max = 16;                    // reads per event while draining
inline constexpr auto delai_vidage_defaut = std::chrono::seconds(30);  // a slow reader's queue kept without progress
inline constexpr auto immobile_evincable = std::chrono::seconds(1); // a lingering queue stalled this long may be dropped
inline constexpr int essais_descripteur = 8;                      // connections freed in a row with no accept
inline constexpr auto delai_drain = std::chrono::seconds(5);      // waiting for the peer's end
inline constexpr int pause_acceptation_ms = 100;
inline constexpr int acceptations_par_passe = 64;                 // connections taken per readiness of a listener
inline constexpr int taille_tampon = 64 * 1024;
inline constexpr int bits_place = 20;  // records at most, as a power of two
inline constexpr uint64_t masque_place = (uint64_t{1} << bits_place) - 1;
inline constexpr int echec_de_session = -1;  // lit(): the TLS session failed
// Handshake steps (one read of a session whose handshake is not done) made in one pass
// of the loop, after its other work: 8 at most, and none begun once they took 2 ms (one
// step, at least, is always made). The others wait for the next pass, so that the plain
// connections and the established sessions are served between. A step does at most one
// full handshake's public-key work: about 0.3-1 ms here, several on a small board, hence
// the bound in time too.
inline constexpr int poignees_par_passe = 8;
inline constexpr auto duree_poignees_par_passe = std::chrono::milliseconds(2);
// Connections in their handshake at once; past it the oldest unfinished one is closed
// as a silent connection is.
inline constexpr int poignees_max = 1024;
// The kernel's send queues are looked at again for the budget when the last look is
// older than this (the look is one system call a connection that holds some).
inline constexpr auto releve_noyaux_min = std::chrono::milliseconds(10);

enum class Genre : uint8_t { ecouteur, client, fermeture_lente };

// One descriptor watched by the epoll set, under an identity that is never reused.
struct Connexion {
    uint64_t identite = 0;
    int fd = -1;
    int16_t instance = -1;         // -1 once released to the lingering close
    Genre genre = Genre::client;
    bool fin_recue = false;        // the peer ended its stream
    bool signalee = false;         // fermeture or erreur already raised
    bool arrivee_due = false;      // bytes came since the last arrivee
    bool en_arrivee = false;       // an arrivee handler of this connection is running
    bool en_file = false;          // waiting for the nesting depth to drop
    bool suspendue = false;        // input full (client) or out of descriptors (listener)
    bool hors_epoll = false;       // both directions are down: no longer watched
    bool ecriture_fermee = false;  // write side shut down (half-close, lingering drain)
    bool fin_envoi = false;        // termine(): shut the write side once the queue is empty
    bool muette = true;            // not a byte received or queued yet
    bool tls = false;              // TLS over the socket: its session is in Impl::sessions
    bool tls_veut_ecrire = false;  // the TLS session waits for room to write before it reads on
    bool en_poignee = false;       // TLS whose handshake is not done (counted in Impl::poignees)
    bool poignee_en_file = false;  // its next handshake step waits for a pass's turn (unwatched meanwhile)
    bool retenu = false;           // listener (TLS): not accepting while handshake steps wait
    bool noyau_vu = false;         // noyau is what the last look at the kernel's queue saw (no send since)
    int erreur_differee = 0;       // errno of a send that failed inside envoie()
    uint32_t interet = 0;
    int32_t file_noyau = -1;       // bytes in the kernel's send queue when last looked at (lingering), or -1
    qsizetype noyau = 0;           // bytes handed to the kernel, counted as its send queue's until a look shows less
    QByteArray entree;
    QByteArray sortie;
    qsizetype envoye = 0;          // bytes of sortie already sent
    horloge::time_point progres{}; // when the kernel last took queued bytes
};

constexpr int8_t etat_de(SocketsHttp::Etat e) { return static_cast<int8_t>(e); }

// The connection records by place, in blocks that never move: a record's address stays
// while others come and go, and finding one by place is two shifts.
class Registre {
public:
    static constexpr std::size_t par_bloc = 256;

    std::size_t size() const { return taille_; }
    Connexion &operator[](std::size_t i) { return blocs_[i / par_bloc][i % par_bloc]; }
    const Connexion &operator[](std::size_t i) const { return blocs_[i / par_bloc][i % par_bloc]; }
    Connexion &back() { return (*this)[taille_ - 1]; }
    // A fresh record at the end.
    void emplace_back()
    {
        if (taille_ == blocs_.size() * par_bloc)
            blocs_.push_back(std::make_unique<Connexion[]>(par_bloc));
        (*this)[taille_++] = Connexion{};
    }
    // Drops the last record; a block left empty goes back, one spare kept.
    void pop_back()
    {
        (*this)[--taille_] = Connexion{};
        while (blocs_.size() * par_bloc >= taille_ + 2 * par_bloc)
            blocs_.pop_back();
    }
    template <typename F>
    void pour_chacun(F f) const
    {
        for (std::size_t i = 0; i < taille_; ++i)
            f((*this)[i]);
    }
    template <typename F>
    void pour_chacun(F f)
    {
        for (std::size_t i = 0; i < taille_; ++i)
            f((*this)[i]);
    }

private:
    std::vector<std::unique_ptr<Connexion[]>> blocs_;
    std::size_t taille_ = 0;
};

// One numbered instance of the array.
struct Instance {
    int8_t etat = etat_de(SocketsHttp::Etat::ferme);
    int32_t port = 0;
    uint64_t connexion = 0;  // kept after a failure, until closed or destroyed
    // The peer address of the connection accepted on it, as accept4 gave it (IPv4 in
    // its mapped IPv6 form). Kept here rather than in the connection's record: the
    // instances are laid out once, so it adds nothing to what a held connection costs.
    std::array<uint8_t, 16> pair{};
};

// A connection accepted but not yet taken by accepte().
struct Attente {
    int32_t id;
    int fd;
    std::array<uint8_t, 16> pair;  // the peer's address, as in Instance
    int16_t ecouteur;              // the listening instance it came on
};

// The peer address that accept4 filled in, as 16 bytes (an IPv4 one in its mapped form).
inline std::array<uint8_t, 16> adresse_acceptee(const sockaddr_storage &a)
{
    std::array<uint8_t, 16> octets{};
    if (a.ss_family == AF_INET6) {
        std::memcpy(octets.data(), &reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr, 16);
    } else if (a.ss_family == AF_INET) {
        octets[10] = octets[11] = 0xFF;
        std::memcpy(octets.data() + 12, &reinterpret_cast<const sockaddr_in &>(a).sin_addr, 4);
    }
    return octets;
}

// Runs f when the scope ends, also when a handler throws.
template <typename F>
struct a_la_sortie {
    F f;
    ~a_la_sortie() { f(); }
};
template <typename F>
a_la_sortie(F) -> a_la_sortie<F>;

// The epoll interest that a record needs now.
inline uint32_t interet_voulu(const Connexion &c)
{
    if (c.genre == Genre::ecouteur)
        return c.suspendue || c.retenu ? 0u : uint32_t{EPOLLIN};
    if (c.poignee_en_file)
        return 0;  // its turn comes from the queue of handshake steps
    uint32_t e = 0;
    if (!c.fin_recue && !c.suspendue)
        e |= EPOLLIN;
    if (c.envoye < c.sortie.size() || c.tls_veut_ecrire)
        e |= EPOLLOUT;
    return e;
}

} // namespace sockets_interne

using namespace sockets_interne;

struct SocketsHttp::Impl {
    SocketsHttp *q = nullptr;
    Evenements ev;
    int epfd = -1;
    // The loop's dispatcher when the epoll set is its own: each of its passes hands the
    // ready entries over, and traite() waits on nothing itself.
    QPointer<RepartiteurEpoll> hote;
    int reserve = -1;  // spare descriptor, given up to refuse connections when none is left
    std::unique_ptr<QSocketNotifier> veilleur;
    Echeancier fin_lente;  // deadline of each lingering close, by connection identity
    QTimer reprise;    // listeners paused for lack of descriptors
    QTimer reveil;     // failures of envoie() and sessions to read again, raised from traite()
    std::vector<Instance> instances = std::vector<Instance>(nombre_instances);
    int existantes = 0;
    // One bit an instance, set while it exists: the lowest free number is found a
    // word at a time, however many instances are held.
    std::array<uint64_t, nombre_instances / 64> occupees{};
    bool existe(int16_t n) const { return n >= 0 && (occupees[static_cast<size_t>(n) / 64] >> (n % 64) & 1) != 0; }
    // The records, at stable addresses, reused from one connection to the next: a
    // record's place is the low bits of its identity, a place freed has identity 0.
    // The lowest free place is taken first, so that the free records of a burst end up
    // at the back, where they are given back.
    Registre connexions;
    std::vector<uint32_t> places_libres;  // a min-heap; places past the end are stale
    uint64_t prochaine_identite = 1;
    int32_t prochaine_attente = 1;
    std::vector<Attente> en_attente;
    // The TLS context of each listener that speaks TLS, by instance, and the TLS
    // session of each connection that came on one, by identity.
    std::unordered_map<int16_t, std::shared_ptr<ContexteTls>> contextes;
    std::unordered_map<uint64_t, SSL *> sessions;
    std::deque<uint64_t> file_arrivees;
    std::vector<uint64_t> erreurs_differees;
    // TLS connections taken up again whose session still holds what it read: epoll
    // would not report them.
    std::vector<uint64_t> relances;
    std::vector<uint64_t> ecouteurs_en_pause;
    int lentes = 0;
    qsizetype en_file = 0;  // bytes queued on every connection, not yet sent
    // Bytes handed to the kernel and counted as still in the send queues of the sockets
    // (the sum of the records' noyau): the budget holds both.
    qsizetype en_noyau = 0;
    horloge::time_point dernier_releve{};  // when the kernel's queues were last looked at
    // TLS handshakes: how many are under way, their connections by age (identities of
    // connections that finished or went are skipped when met), the steps that wait for a
    // pass's turn in the order they became ready, the TLS listeners held back meanwhile,
    // and the oldest handshakes closed past the bound, whose end is still to be raised.
    int poignees = 0;
    std::deque<uint64_t> ordre_poignees;
    std::deque<uint64_t> poignees_pretes;
    std::vector<uint64_t> ecouteurs_retenus;
    std::vector<std::pair<int16_t, uint64_t>> poignees_rompues;
    qsizetype budget = TORVANE_BUDGET_SORTIE;
    // How long a lingering connection's queue is kept while neither the server's send
    // nor the kernel's queue for the socket moves.
    std::chrono::milliseconds delai_vidage = delai_vidage_defaut;
    int profondeur = 0;
    uint64_t lots = 0;         // batches begun so far
    uint64_t lot_courant = 0;  // the batch being handled, 0 outside any
    // A new batch number while one is handled (a yield ended it), 0 outside any.
    void suite_du_lot() { lot_courant = lot_courant == 0 ? 0 : ++lots; }
    bool pompe_en_cours = false;  // a pompe_file() loop is on the stack
    bool epuisement_signale = false;
    char tampon[taille_tampon];

    // The record of identity id, or null once it is gone.
    Connexion *trouve(uint64_t id);
    // The client connection attached to instance n, or null.
    Connexion *attachee(int16_t n);
    // A free record's place: the lowest one, or a new one at the end; false when the
    // places are all used.
    bool prend_place(uint32_t &place);
    // Puts a freed place back and gives back the free records at the end.
    void rend_place(uint32_t place);
    // Watches fd under a new identity; 0 (fd left open) when epoll refuses it.
    uint64_t ajoute(int fd, Genre genre, int16_t n);
    // Brings the epoll interest of c in line with what it waits for.
    void surveille(Connexion &c);
    // Closes c's descriptor now and erases the record (c is dangling afterwards). With
    // `rompt`, an answer given up: a reset, so that the kernel drops what it still holds.
    void oublie(Connexion &c, bool rompt = false);

    // The ready entries of one wait, then the failures and arrivals they left due.
    // May yield.
    void sur_lot(const epoll_event *lot, int k);
    // One ready epoll entry; a stale identity is skipped, a handshake step queued for
    // the pass's turn. May yield (handlers run).
    void sur_evenement(uint64_t id, uint32_t evenements);
    // The queued handshake steps, oldest first, poignees_par_passe at most; those left
    // stay out of epoll and the next pass comes at once. May yield.
    void sert_poignees();
    // A TLS connection begins its handshake: counted, and past poignees_max the oldest
    // unfinished one is closed (its end raised from traite()).
    void debut_poignee(Connexion &c);
    // The handshake of c is done or c goes: no longer counted.
    void fin_poignee(Connexion &c);
    // Puts the TLS listeners held back by the queued steps back in the epoll set.
    void reprend_retenus();
    // The kernel's send queue of c holds `octets`: the count of the budget follows; less
    // than the last look saw is progress of the reader, dated `depuis`.
    void compte_noyau(Connexion &c, qsizetype octets, horloge::time_point depuis);
    // Looks at the kernel's send queues of the connections that hold some (at most every
    // releve_noyaux_min); a queue that shrank is progress of its reader.
    void releve_noyaux();
    // Accepts until EAGAIN (one connection only inside a handler's yield), raising
    // demande_connexion for each. May yield.
    void sur_ecouteur(uint64_t id);
    // accept4 ran out of descriptors or memory: refuse or pause, report once.
    void epuisement(Connexion &l, int e);
    // Raises demande_connexion for fd; closes fd when no handler accepted it. May yield.
    void propose(int16_t n, int fd, const std::array<uint8_t, 16> &pair);
    // Reads, flushes and reports for an attached connection. May yield.
    void sur_client(Connexion &c, uint32_t evenements);
    // Reads into c.entree until EAGAIN or the cap: 0, or the errno of a failure
    // (echec_de_session when a TLS session failed).
    int lit(Connexion &c, bool sans_plafond);
    // The same through c's TLS session.
    int lit_session(Connexion &c, bool sans_plafond);
    // vide() through c's TLS session.
    int vide_session(Connexion &c);
    // What both ways of sending share once their sends stop: the queue's accounting
    // and progress, the queue dropped and the sending direction ended once all has
    // left. Returns e (0, or the errno of the failure that stopped the sends).
    int apres_envoi(Connexion &c, qsizetype avant, int e);
    // SendData, with the sending direction ended after these bytes when `dernier`.
    bool envoie(int16_t n, const QByteArray &octets, bool dernier);
    // Sends the queued bytes until EAGAIN: 0, or the errno of a failure. Ends the
    // sending direction once the queue is empty when termine() asked for it.
    int vide(Connexion &c);
    // Shuts the write side of c, once.
    void ferme_ecriture(Connexion &c);
    // Drops stalled lingering queues (stalest first) until `besoin` more bytes fit the
    // budget; false when they do not.
    bool fait_place(qsizetype besoin);
    // Raises the arrivee / fermeture that are due on connection id. May yield.
    void livre(uint64_t id);
    // Delivers arrivals queued while the nesting depth was full. May yield.
    void pompe_file();
    // Closes a failed attached connection, state 9, raises erreur once. May yield.
    void echoue(Connexion &c, int e);
    // The TLS session of c failed: closed at once, state 9, echec_tls raised once
    // (erreur when no handler is given). May yield.
    void echoue_tls(Connexion &c);
    // The TLS session of c, or null.
    SSL *session(const Connexion &c) const;
    // Notes a failure found inside a call, to be raised from traite().
    void differe_erreur(Connexion &c, int e);
    // Raises the failures noted by differe_erreur. May yield.
    void traite_differees();
    // Puts the listeners paused by epuisement back in the epoll set.
    void reprend_ecouteurs();

    // Takes the connection off instance in: closed now, or to the lingering close.
    void libere(Instance &in);
    // Shuts the write side of a flushed lingering connection and waits for the peer.
    void commence_drain(Connexion &c);
    // One ready epoll entry of a lingering connection.
    void sur_lente(Connexion &c, uint32_t evenements);
    // Reads and drops what the peer still sends: false on a failure.
    bool jette(Connexion &c);
    // The lingering close of connection id ran out of time: closed now, unless it still
    // queues an answer whose bytes the kernel goes on taking (its send queue shrank
    // since it was last looked at): then it waits once more.
    void expire(uint64_t id);
    // Notes the kernel's send queue of c, the mark its next expiry is judged against.
    void releve_file_noyau(Connexion &c);
};
