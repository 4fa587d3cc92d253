// Load client for a local HTTP server: one request per connection, on epoll, bounded in requests and time.
//
// Each request opens a connection (from 127.0.0.2 .. 127.0.0.(K+1) with --sources K), sends
// "GET <path> HTTP/1.0" CR LF CR LF in one write, reads until the expected byte count arrived (--expect) or the
// server closed (--until-close), checks that the answer starts with a 200 status line, closes, and records the
// latency from the start of the connect to the last byte. With --hold H, H connections are opened first and kept
// open, idle, until the end of the run (a server that ends its sending direction leaves them held; one that
// resets them loses them). Prints one line of key=value pairs, then one line for people.
//
// With --tls each connection speaks TLS (OpenSSL, the certificate not verified: the run measures the server)
// and makes a full handshake; with --tls-resume each thread keeps the last session that a server's ticket
// gave it and resumes it on its next connections; --tls13 offers TLS 1.3 only. The request goes out with the
// client's Finished; the answer counts its decrypted bytes, and the server's close_notify ends it as the end
// of TCP does in plain text (--until-close: an end of TCP without close_notify is counted apart, as
// tls_unclean). The client sends its own close_notify before it closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "outils.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr usage_client ce_client = {
    .nom = "charge",
    .lignes =
        "usage: charge --port P [--host 127.0.0.1] [--path /bench.htm] [--requests N] [--concurrency C]\n"
        "              (--expect BYTES | --until-close [--expect BYTES]) [--hold H [--hold-idle]]\n"
        "              [--sources K] [--duration-limit S] [--threads T] [--linger0] [--watch-pid PID [--cpu-tenths]]\n"
        "              [--tls | --tls-resume] [--tls13]\n",
};

enum class tls : uint8_t { aucun, complet, reprise };

struct options {
    std::string hote = "127.0.0.1";
    int port = 0;
    std::string chemin = "/bench.htm";
    long requetes = 1000;
    int concurrence = 10;
    long attendu = -1;          // expected bytes of one whole answer; -1 when not given
    bool jusqu_a_fermeture = false;
    long tenues = 0;            // connections held open for the whole run
    bool tenues_muettes = false;  // held connections send nothing (connect only)
    int sources = 0;
    double duree_max = 60;
    int fils = 1;
    bool linger0 = false;
    long pid_surveille = 0;     // server whose VmRSS is read before, while and after holding
    bool cpu_dixiemes = false;  // also the server's processor time per answer, tenth by tenth
    tls mode_tls = tls::aucun;  // plain text, TLS with a full handshake each time, or resumed sessions
    bool tls13 = false;         // TLS 1.3 only (otherwise 1.2 and 1.3 are offered)
};

options analyse_options(int argc, char **argv)
{
    options o;
    lit_options(ce_client, argc, argv, [&o](const std::string &a, auto valeur) {
        if (a == "--host") o.hote = valeur();
        else if (a == "--port") o.port = static_cast<int>(nombre_option(ce_client, valeur(), 1, 65535, "--port"));
        else if (a == "--path") o.chemin = valeur();
        else if (a == "--requests") o.requetes = nombre_option(ce_client, valeur(), 0, 100000000, "--requests");
        else if (a == "--concurrency") o.concurrence = static_cast<int>(nombre_option(ce_client, valeur(), 1, 100000, "--concurrency"));
        else if (a == "--expect") o.attendu = nombre_option(ce_client, valeur(), 1, 1L << 40, "--expect");
        else if (a == "--until-close") o.jusqu_a_fermeture = true;
        else if (a == "--hold") o.tenues = nombre_option(ce_client, valeur(), 0, 1000000, "--hold");
        else if (a == "--hold-idle") o.tenues_muettes = true;
        else if (a == "--sources") o.sources = static_cast<int>(nombre_option(ce_client, valeur(), 0, 250, "--sources"));
        else if (a == "--duration-limit") o.duree_max = static_cast<double>(nombre_option(ce_client, valeur(), 1, 86400, "--duration-limit"));
        else if (a == "--threads") o.fils = static_cast<int>(nombre_option(ce_client, valeur(), 1, 64, "--threads"));
        else if (a == "--linger0") o.linger0 = true;
        else if (a == "--watch-pid") o.pid_surveille = nombre_option(ce_client, valeur(), 1, 1L << 30, "--watch-pid");
        else if (a == "--cpu-tenths") o.cpu_dixiemes = true;
        else if (a == "--tls") o.mode_tls = o.mode_tls == tls::aucun ? tls::complet : o.mode_tls;
        else if (a == "--tls-resume") o.mode_tls = tls::reprise;
        else if (a == "--tls13") o.tls13 = true;
        else if (a == "--help" || a == "-h") usage_et_sortie(ce_client, nullptr);
        else usage_et_sortie(ce_client, ("unknown option " + a).c_str());
    });
    if (o.port == 0)
        usage_et_sortie(ce_client, "--port is required");
    if (o.cpu_dixiemes && !o.pid_surveille)
        usage_et_sortie(ce_client, "--cpu-tenths reads the server given by --watch-pid");
    if (o.attendu < 0 && !o.jusqu_a_fermeture)
        usage_et_sortie(ce_client, "give --expect BYTES or --until-close");
    if (o.tenues > 0 && o.jusqu_a_fermeture && !o.tenues_muettes)
        usage_et_sortie(ce_client, "held connections that wait for the close would never be held: add --hold-idle");
    if (o.tls13 && o.mode_tls == tls::aucun)
        usage_et_sortie(ce_client, "--tls13 goes with --tls or --tls-resume");
    if (o.tenues > 0 && o.mode_tls != tls::aucun)
        usage_et_sortie(ce_client, "held connections are plain text only: drop --hold or the TLS options");
    in_addr a{};
    if (inet_pton(AF_INET, o.hote.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127)
        usage_et_sortie(ce_client, "--host must be an IPv4 loopback address (127.x.x.x)");
    o.fils = static_cast<int>(std::min<long>(o.fils, o.concurrence));
    return o;
}

// What one thread counted. Latencies are in microseconds.
struct resultats {
    long ok = 0, err_connexion = 0, err_courte = 0, err_fausse = 0, err_coupure = 0, inachevees = 0;
    long tenues_etablies = 0, err_tenue = 0, tenues_perdues = 0;
    long err_tls = 0, reprises = 0, sans_close_notify = 0;  // TLS: failed sessions, resumed, ends without it
    long octets_min = -1, octets_max = 0;
    std::vector<uint32_t> latences;
    std::vector<uint64_t> fins;  // when each answer was whole, in ns
};

// State shared by the threads of one run.
struct commun {
    options o;
    sockaddr_in cible{};
    std::string requete;
    std::atomic<long> a_lancer{0};
    std::atomic<unsigned> numero_source{0};
    uint64_t echeance = 0;
    SSL_CTX *ctx = nullptr;  // TLS: shared by the threads
};

enum class etat : uint8_t { libre, connexion, envoi, lecture, tenue };
enum class issue { reussie, connexion, courte, fausse, coupure, tls };

struct connexion {
    etat e = etat::libre;
    bool tenue = false;
    uint64_t debut = 0;
    long recu = 0;
    size_t envoye = 0;
    char tete[13] = {};  // first bytes of the answer, for the status check
    SSL *ssl = nullptr;  // TLS: the connection's session
    uint32_t interet = 0;  // TLS: the events watched
};

// One epoll loop: its connections are indexed by descriptor.
struct boucle {
    commun &c;
    resultats r;
    int ep = -1;
    std::vector<connexion> table;
    long en_vol = 0;          // measured requests in flight
    long tenues_en_vol = 0;   // held connections not yet established
    long tenues_ouvertes = 0;
    long largeur = 1;         // this thread's share of the concurrency
    bool phase_charge = false;
    SSL_SESSION *session = nullptr;  // --tls-resume: the last session that a ticket gave this thread
    explicit boucle(commun &cc) : c(cc) {}
};

void ferme_socket(boucle &b, int fd)
{
    if (b.c.o.linger0) {
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    connexion &k = b.table[static_cast<size_t>(fd)];
    if (k.ssl) {
        // close_notify once the session is up (never waited for: the socket closes now); a session that
        // was not shut down would not be resumed.
        ERR_clear_error();
        if (SSL_is_init_finished(k.ssl) && SSL_shutdown(k.ssl) < 0)
            ERR_clear_error();
        SSL_set_shutdown(k.ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        SSL_free(k.ssl);
    }
    epoll_ctl(b.ep, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    k = connexion{};
}

bool tete_valide(const connexion &k)
{
    // "HTTP/1.x 200 " whatever the minor version.
    return k.recu >= 13 && std::memcmp(k.tete, "HTTP/1.", 7) == 0 && std::memcmp(k.tete + 8, " 200 ", 5) == 0;
}

void compte_echec(resultats &r, issue i)
{
    switch (i) {
    case issue::connexion: ++r.err_connexion; break;
    case issue::courte: ++r.err_courte; break;
    case issue::fausse: ++r.err_fausse; break;
    case issue::coupure: ++r.err_coupure; break;
    case issue::tls: ++r.err_tls; break;
    case issue::reussie: break;
    }
}

// Ends a connection's request: counts it, closes it unless it is now held.
void termine(boucle &b, int fd, issue i)
{
    connexion &k = b.table[static_cast<size_t>(fd)];
    if (k.tenue) {
        --b.tenues_en_vol;
        if (i == issue::reussie) {
            ++b.r.tenues_etablies;
            ++b.tenues_ouvertes;
            k.e = etat::tenue;
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP;
            ev.data.fd = fd;
            epoll_ctl(b.ep, EPOLL_CTL_MOD, fd, &ev);
            return;
        }
        ++b.r.err_tenue;
        ferme_socket(b, fd);
        return;
    }
    --b.en_vol;
    if (i == issue::reussie) {
        ++b.r.ok;
        uint64_t us = (maintenant_ns() - k.debut) / 1000;
        b.r.latences.push_back(static_cast<uint32_t>(std::min<uint64_t>(us, UINT32_MAX)));
        b.r.fins.push_back(maintenant_ns());
        b.r.octets_min = b.r.octets_min < 0 ? k.recu : std::min(b.r.octets_min, k.recu);
        b.r.octets_max = std::max(b.r.octets_max, k.recu);
        if (k.ssl && SSL_session_reused(k.ssl))
            ++b.r.reprises;
    } else {
        compte_echec(b.r, i);
    }
    ferme_socket(b, fd);
}

void surveille(boucle &b, int fd, uint32_t evenements, int operation)
{
    surveille_fd(b.ep, fd, evenements, operation);
}

// TLS: watches the events that the session waits for, when they change.
void attend_tls(boucle &b, int fd, uint32_t evenements)
{
    connexion &k = b.table[static_cast<size_t>(fd)];
    if (k.interet != evenements) {
        k.interet = evenements;
        surveille(b, fd, evenements, EPOLL_CTL_MOD);
    }
}

// TLS: the handshake goes on, then the request is written in one record; false when the connection failed
// and was ended.
bool envoie_tls(boucle &b, int fd)
{
    connexion &k = b.table[static_cast<size_t>(fd)];
    const std::string &q = b.c.requete;
    ERR_clear_error();
    const int n = SSL_write(k.ssl, q.data(), static_cast<int>(q.size()));
    if (n > 0) {
        k.envoye = q.size();
        k.e = etat::lecture;
        attend_tls(b, fd, EPOLLIN | EPOLLRDHUP);
        return true;
    }
    k.e = etat::envoi;
    switch (SSL_get_error(k.ssl, n)) {
    case SSL_ERROR_WANT_READ: attend_tls(b, fd, EPOLLIN | EPOLLRDHUP); return true;
    case SSL_ERROR_WANT_WRITE: attend_tls(b, fd, EPOLLOUT); return true;
    case SSL_ERROR_SYSCALL:
        termine(b, fd, ERR_peek_error() == 0 && n < 0 ? issue::coupure : issue::tls);
        return false;
    default: termine(b, fd, issue::tls); return false;
    }
}

// Sends what is left of the request; false when the connection failed and was ended.
bool envoie_requete(boucle &b, int fd)
{
    connexion &k = b.table[static_cast<size_t>(fd)];
    if (k.ssl)
        return envoie_tls(b, fd);
    const std::string &q = b.c.requete;
    while (k.envoye < q.size()) {
        ssize_t n = send(fd, q.data() + k.envoye, q.size() - k.envoye, MSG_NOSIGNAL);
        if (n > 0) {
            k.envoye += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            if (k.e != etat::envoi) {
                k.e = etat::envoi;
                surveille(b, fd, EPOLLOUT, EPOLL_CTL_MOD);
            }
            return true;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            termine(b, fd, issue::coupure);
            return false;
        }
    }
    k.e = etat::lecture;
    surveille(b, fd, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_MOD);
    return true;
}

// The connect finished (or failed): send the request, or hold an idle connection.
void connexion_etablie(boucle &b, int fd)
{
    connexion &k = b.table[static_cast<size_t>(fd)];
    int err = 0;
    socklen_t lg = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &lg) < 0 || err != 0) {
        termine(b, fd, issue::connexion);
        return;
    }
    if (k.tenue && b.c.o.tenues_muettes) {
        termine(b, fd, issue::reussie);
        return;
    }
    if (b.c.ctx) {
        k.ssl = SSL_new(b.c.ctx);
        if (!k.ssl || SSL_set_fd(k.ssl, fd) != 1) {
            termine(b, fd, issue::tls);
            return;
        }
        SSL_set_app_data(k.ssl, &b);
        SSL_set_connect_state(k.ssl);
        if (b.session)
            SSL_set_session(k.ssl, b.session);
        k.interet = EPOLLOUT;
    }
    envoie_requete(b, fd);
}

// Counts n more bytes of the answer; ends the request (true) when it is whole or wrong.
bool compte_octets(boucle &b, int fd, const char *octets, long n)
{
    connexion &k = b.table[static_cast<size_t>(fd)];
    const long attendu = b.c.o.attendu;
    for (long i = 0; i < n && k.recu + i < 13; ++i)
        k.tete[k.recu + i] = octets[i];
    k.recu += n;
    if (k.recu >= 13 && !tete_valide(k))
        return termine(b, fd, issue::fausse), true;
    if (attendu >= 0 && k.recu > attendu)
        return termine(b, fd, issue::fausse), true;
    if (attendu >= 0 && k.recu == attendu && !b.c.o.jusqu_a_fermeture)
        return termine(b, fd, issue::reussie), true;
    return false;
}

// The server ended the answer: ends the request, whole or short.
void fin_reponse(boucle &b, int fd)
{
    const connexion &k = b.table[static_cast<size_t>(fd)];
    const long attendu = b.c.o.attendu;
    if (!b.c.o.jusqu_a_fermeture || (attendu >= 0 && k.recu < attendu) || k.recu < 13)
        return termine(b, fd, issue::courte);
    termine(b, fd, tete_valide(k) ? issue::reussie : issue::fausse);
}

// TLS: reads what the session decrypts; close_notify ends the answer.
void lit_tls(boucle &b, int fd, char *tampon, int taille)
{
    connexion &k = b.table[static_cast<size_t>(fd)];
    for (;;) {
        ERR_clear_error();
        const int n = SSL_read(k.ssl, tampon, taille);
        if (n > 0) {
            if (compte_octets(b, fd, tampon, n))
                return;
            continue;
        }
        switch (SSL_get_error(k.ssl, n)) {
        case SSL_ERROR_WANT_READ: return attend_tls(b, fd, EPOLLIN | EPOLLRDHUP);
        case SSL_ERROR_WANT_WRITE: return attend_tls(b, fd, EPOLLOUT);
        case SSL_ERROR_ZERO_RETURN: return fin_reponse(b, fd);
        case SSL_ERROR_SSL:
            if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                ++b.r.sans_close_notify;
                return fin_reponse(b, fd);
            }
            return termine(b, fd, issue::tls);
        case SSL_ERROR_SYSCALL:
            return termine(b, fd, ERR_peek_error() == 0 ? issue::coupure : issue::tls);
        default: return termine(b, fd, issue::tls);
        }
    }
}

// Reads what is waiting; ends the request when the answer is whole, short or wrong.
void lit_reponse(boucle &b, int fd)
{
    static thread_local char tampon[65536];
    if (b.table[static_cast<size_t>(fd)].ssl)
        return lit_tls(b, fd, tampon, sizeof tampon);
    for (;;) {
        ssize_t n = recv(fd, tampon, sizeof tampon, 0);
        if (n > 0) {
            if (compte_octets(b, fd, tampon, n))
                return;
        } else if (n == 0) {
            return fin_reponse(b, fd);
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN) {
            return;
        } else {
            return termine(b, fd, issue::coupure);
        }
    }
}

// A held connection became readable: the server ended its sending direction (then the connection is held
// on, our side open, as a browser that keeps it does), or it reset it, or sent something it should not have.
void evenement_tenue(boucle &b, int fd)
{
    char tampon[4096];
    for (;;) {
        ssize_t n = recv(fd, tampon, sizeof tampon, 0);
        if (n > 0)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            epoll_ctl(b.ep, EPOLL_CTL_DEL, fd, nullptr);  // the end stays readable: no longer watched
            return;
        }
        ++b.r.tenues_perdues;
        --b.tenues_ouvertes;
        ferme_socket(b, fd);
        return;
    }
}

// Opens one connection, a held one or a measured request; false when no descriptor was left.
bool ouvre_connexion(boucle &b, bool tenue)
{
    uint64_t debut = maintenant_ns();
    if (tenue) ++b.tenues_en_vol; else ++b.en_vol;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= static_cast<int>(b.table.size())) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        if (tenue) { --b.tenues_en_vol; ++b.r.err_tenue; } else { --b.en_vol; ++b.r.err_connexion; }
        return false;
    }
    connexion &k = b.table[static_cast<size_t>(fd)];
    k = connexion{};
    k.e = etat::connexion;
    k.tenue = tenue;
    k.debut = debut;
    int un = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &un, sizeof un);
    if (b.c.o.sources > 0) {
        const unsigned i = b.c.numero_source.fetch_add(1, std::memory_order_relaxed);
        if (!lie_source(fd, i, b.c.o.sources)) {
            termine(b, fd, issue::connexion);
            return true;
        }
    }
    int rc = connect(fd, reinterpret_cast<const sockaddr *>(&b.c.cible), sizeof b.c.cible);
    surveille(b, fd, EPOLLOUT, EPOLL_CTL_ADD);
    if (rc == 0)
        connexion_etablie(b, fd);
    else if (errno != EINPROGRESS)
        termine(b, fd, issue::connexion);
    return true;
}

void traite(boucle &b, int fd, uint32_t ev)
{
    switch (b.table[static_cast<size_t>(fd)].e) {
    case etat::connexion: connexion_etablie(b, fd); break;
    case etat::envoi:
        if ((ev & EPOLLERR) || ((ev & EPOLLHUP) && !b.table[static_cast<size_t>(fd)].ssl))
            termine(b, fd, issue::coupure);
        else envoie_requete(b, fd);
        break;
    case etat::lecture: lit_reponse(b, fd); break;
    case etat::tenue: evenement_tenue(b, fd); break;
    case etat::libre: break;
    }
}

// Starts measured requests until the thread's concurrency is reached or the budget is spent.
void relance(boucle &b)
{
    while (b.phase_charge && b.en_vol < b.largeur) {
        if (b.c.a_lancer.fetch_sub(1, std::memory_order_relaxed) <= 0) {
            b.c.a_lancer.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (!ouvre_connexion(b, false))
            return;
    }
}

// Waits once for events and handles them; false once the deadline has passed.
bool un_tour(boucle &b)
{
    epoll_event evs[1024];
    uint64_t t = maintenant_ns();
    if (t >= b.c.echeance)
        return false;
    int attente = static_cast<int>(std::min<uint64_t>((b.c.echeance - t) / 1000000 + 1, 1000));
    int n = epoll_wait(b.ep, evs, 1024, attente);
    for (int i = 0; i < n; ++i)
        traite(b, evs[i].data.fd, evs[i].events);
    relance(b);
    return true;
}

// Opens this thread's share of held connections, at most its concurrency at a time.
void etablit_tenues(boucle &b, long part)
{
    long lancees = 0;
    while (lancees < part || b.tenues_en_vol > 0) {
        while (lancees < part && b.tenues_en_vol < b.largeur) {
            ++lancees;
            if (!ouvre_connexion(b, true))
                lancees = part;   // no descriptor left: hold what is open
        }
        if (!un_tour(b))
            return;
    }
}

// Counts the requests still in flight at the end as unfinished and closes everything.
void solde(boucle &b)
{
    for (size_t fd = 0; fd < b.table.size(); ++fd) {
        connexion &k = b.table[fd];
        if (k.e == etat::libre)
            continue;
        if (k.e != etat::tenue && !k.tenue)
            ++b.r.inachevees;
        else if (k.e != etat::tenue)
            ++b.r.err_tenue;
        ferme_socket(b, static_cast<int>(fd));
    }
}

// Times and server memory of one run, taken between the phases.
struct mesures {
    uint64_t debut_tenue = 0, debut_charge = 0, fin_charge = 0;
    long rss_base = -1, rss_tenue = -1, rss_fin = -1;
    long tenues_fin = 0;
    // --cpu-tenths: the server's processor time (ns, all its threads) every few ms of the measured phase,
    // each beside the moment it was read
    std::vector<std::pair<uint64_t, uint64_t>> cpu;
};

// The server's processor time at moment t, drawn straight between the readings on either side.
double cpu_au_moment(const std::vector<std::pair<uint64_t, uint64_t>> &cpu, uint64_t t)
{
    auto apres = std::lower_bound(cpu.begin(), cpu.end(), std::make_pair(t, uint64_t{0}));
    if (apres == cpu.begin())
        return static_cast<double>(cpu.front().second);
    if (apres == cpu.end())
        return static_cast<double>(cpu.back().second);
    auto avant = apres - 1;
    const double part = static_cast<double>(t - avant->first) / static_cast<double>(apres->first - avant->first);
    return static_cast<double>(avant->second) + part * (static_cast<double>(apres->second) - static_cast<double>(avant->second));
}

// One thread's run: its share of held connections, then its part of the load, then the release.
void fil(commun &c, boucle &b, long part_tenue, std::barrier<> &rdv, std::atomic<long> &tenues_fin)
{
    b.ep = epoll_create1(EPOLL_CLOEXEC);
    etablit_tenues(b, part_tenue);
    rdv.arrive_and_wait();   // every thread holds its share
    rdv.arrive_and_wait();   // the measured phase starts
    b.phase_charge = true;
    relance(b);
    while (b.en_vol > 0 || c.a_lancer.load(std::memory_order_relaxed) > 0)
        if (!un_tour(b))
            break;
    b.phase_charge = false;
    tenues_fin += b.tenues_ouvertes;
    rdv.arrive_and_wait();   // every thread is done
    rdv.arrive_and_wait();   // the held connections may go
    solde(b);
    close(b.ep);
    SSL_SESSION_free(b.session);
    b.session = nullptr;
}

void rapporte(const options &o, resultats &t, const mesures &m)
{
    std::sort(t.latences.begin(), t.latences.end());
    double duree = static_cast<double>(m.fin_charge - m.debut_charge) / 1e9;
    double debit = duree > 0 ? static_cast<double>(t.ok) / duree : 0;
    long erreurs = t.err_connexion + t.err_courte + t.err_fausse + t.err_coupure + t.err_tls + t.inachevees;
    double p50 = percentile_ms(t.latences, 0.50), p99 = percentile_ms(t.latences, 0.99);
    double pmax = t.latences.empty() ? 0 : t.latences.back() / 1000.0;
    // The rate of the first and of the last tenth of the answers: a cost that grows with the
    // requests served shows as a last tenth slower than the first.
    std::sort(t.fins.begin(), t.fins.end());
    const size_t n = t.fins.size(), dixieme = n / 10;
    // Where tenth k of the answers begins (the first with the load) and ends; the rate of a tenth's span.
    const auto debut_dixieme = [&](size_t k) { return k == 0 ? m.debut_charge : t.fins[k * dixieme - 1]; };
    const auto fin_dixieme = [&](size_t k) { return t.fins[(k + 1) * dixieme - 1]; };
    const auto rythme = [&](uint64_t debut, uint64_t fin) {
        return static_cast<double>(dixieme) / (static_cast<double>(fin - debut) / 1e9);
    };
    double premier = 0, dernier = 0;
    if (dixieme > 1) {
        premier = rythme(debut_dixieme(0), fin_dixieme(0));
        dernier = rythme(t.fins[n - 1 - dixieme], t.fins[n - 1]);
    }
    std::printf("requests=%ld ok=%ld errors=%ld err_connect=%ld err_short=%ld err_wrong=%ld err_reset=%ld"
                " err_unfinished=%ld elapsed_s=%.3f rps=%.1f p50_ms=%.3f p99_ms=%.3f max_ms=%.3f"
                " bytes_min=%ld bytes_max=%ld hold=%ld held=%ld hold_errors=%ld held_lost=%ld held_end=%ld"
                " hold_s=%.3f",
                t.ok + erreurs, t.ok, erreurs, t.err_connexion, t.err_courte, t.err_fausse, t.err_coupure,
                t.inachevees, duree, debit, p50, p99, pmax, std::max(0L, t.octets_min), t.octets_max, o.tenues,
                t.tenues_etablies, t.err_tenue, t.tenues_perdues, m.tenues_fin,
                static_cast<double>(m.debut_charge - m.debut_tenue) / 1e9);
    if (o.pid_surveille) {
        long par_tenue = t.tenues_etablies > 0 && m.rss_base >= 0 && m.rss_tenue >= 0
                             ? (m.rss_tenue - m.rss_base) * 1024 / t.tenues_etablies : 0;
        std::printf(" rss_base_kb=%ld rss_hold_kb=%ld rss_end_kb=%ld rss_per_held_b=%ld",
                    m.rss_base, m.rss_tenue, m.rss_fin, par_tenue);
    }
    std::printf(" rps_first_tenth=%.1f rps_last_tenth=%.1f", premier, dernier);
    // Each tenth's rate, in order: a trend shows apart from one slow second of the machine.
    if (dixieme > 1) {
        std::printf(" rps_tenths=");
        for (size_t k = 0; k < 10; ++k)
            std::printf("%s%.0f", k ? "," : "", rythme(debut_dixieme(k), fin_dixieme(k)));
    }
    // The server's processor time per answer in each tenth (µs): what a request costs the server itself,
    // whatever else the machine gives the time to.
    if (dixieme > 1 && m.cpu.size() >= 2) {
        std::printf(" cpu_us_tenths=");
        for (size_t k = 0; k < 10; ++k) {
            const double ns = cpu_au_moment(m.cpu, fin_dixieme(k)) - cpu_au_moment(m.cpu, debut_dixieme(k));
            std::printf("%s%.3f", k ? "," : "", ns / static_cast<double>(dixieme) / 1e3);
        }
    }
    if (o.mode_tls != tls::aucun)
        std::printf(" tls=%s tls_min=%s err_tls=%ld resumed=%ld tls_unclean=%ld",
                    o.mode_tls == tls::reprise ? "resume" : "full", o.tls13 ? "1.3" : "1.2", t.err_tls, t.reprises,
                    t.sans_close_notify);
    std::printf("\n%ld requests (%ld ok, %ld errors) in %.2f s: %.0f req/s; latency p50 %.2f ms, p99 %.2f ms,"
                " max %.2f ms",
                t.ok + erreurs, t.ok, erreurs, duree, debit, p50, p99, pmax);
    if (o.tenues > 0)
        std::printf("; %ld held (%ld still open at the end, %ld closed by the server)",
                    t.tenues_etablies, m.tenues_fin, t.tenues_perdues);
    if (o.mode_tls != tls::aucun)
        std::printf("; TLS %s, %ld resumed, %ld failed", o.mode_tls == tls::reprise ? "resuming" : "full handshakes",
                    t.reprises, t.err_tls);
    std::printf("\n");
}

void fusionne(resultats &t, const resultats &r)
{
    t.ok += r.ok; t.err_connexion += r.err_connexion; t.err_courte += r.err_courte;
    t.err_fausse += r.err_fausse; t.err_coupure += r.err_coupure; t.inachevees += r.inachevees;
    t.tenues_etablies += r.tenues_etablies; t.err_tenue += r.err_tenue; t.tenues_perdues += r.tenues_perdues;
    t.err_tls += r.err_tls; t.reprises += r.reprises; t.sans_close_notify += r.sans_close_notify;
    if (r.octets_min >= 0)
        t.octets_min = t.octets_min < 0 ? r.octets_min : std::min(t.octets_min, r.octets_min);
    t.octets_max = std::max(t.octets_max, r.octets_max);
    t.latences.insert(t.latences.end(), r.latences.begin(), r.latences.end());
    t.fins.insert(t.fins.end(), r.fins.begin(), r.fins.end());
}

// Raises the soft limit of descriptors to the hard one; gives the size of the descriptor tables.
size_t leve_limite(const options &o)
{
    rlimit l{};
    getrlimit(RLIMIT_NOFILE, &l);
    l.rlim_cur = l.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l);
    getrlimit(RLIMIT_NOFILE, &l);
    long besoin = o.tenues + o.concurrence + o.fils + 16;
    if (static_cast<long>(l.rlim_cur) < besoin) {
        std::fprintf(stderr, "charge: %ld descriptors needed, the limit is %ld\n", besoin,
                     static_cast<long>(l.rlim_cur));
        std::exit(2);
    }
    // Descriptors are handed out lowest first, so none goes past what is open at once.
    return std::min<size_t>(l.rlim_cur, static_cast<size_t>(besoin) + 256);
}

// Runs the threads through their phases: hold, then load; reads the server's memory between the phases.
resultats mesure(commun &c, size_t taille, mesures &m)
{
    const options &o = c.o;
    m.debut_tenue = maintenant_ns();
    c.echeance = m.debut_tenue + static_cast<uint64_t>(o.duree_max * 1e9);
    if (o.pid_surveille)
        m.rss_base = lit_statut_kb(o.pid_surveille, "VmRSS:");
    std::vector<boucle> boucles;
    boucles.reserve(static_cast<size_t>(o.fils));
    std::barrier<> rdv(o.fils + 1);
    std::atomic<long> tenues_fin{0};
    std::vector<std::thread> fils;
    for (int i = 0; i < o.fils; ++i) {
        boucle &b = boucles.emplace_back(c);
        b.table.resize(taille);
        b.largeur = o.concurrence / o.fils + (i < o.concurrence % o.fils ? 1 : 0);
        long part = o.tenues / o.fils + (i < o.tenues % o.fils ? 1 : 0);
        fils.emplace_back(fil, std::ref(c), std::ref(b), part, std::ref(rdv), std::ref(tenues_fin));
    }
    rdv.arrive_and_wait();
    if (o.pid_surveille)
        m.rss_tenue = lit_statut_kb(o.pid_surveille, "VmRSS:");
    // The processor time is read by a thread of its own while the load runs (a read costs some
    // microseconds every 5 ms); the first reading is made before the load starts.
    std::atomic<bool> fin_lecture{false};
    std::thread lecteur;
    if (o.cpu_dixiemes) {
        m.cpu.reserve(static_cast<size_t>(o.duree_max * 200) + 2);
        m.cpu.emplace_back(maintenant_ns(), temps_cpu_ns(o.pid_surveille));
        lecteur = std::thread([&] {
            while (!fin_lecture.load(std::memory_order_relaxed) && m.cpu.size() < m.cpu.capacity() - 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                m.cpu.emplace_back(maintenant_ns(), temps_cpu_ns(o.pid_surveille));
            }
        });
    }
    m.debut_charge = maintenant_ns();
    rdv.arrive_and_wait();
    rdv.arrive_and_wait();
    m.fin_charge = maintenant_ns();
    if (lecteur.joinable()) {
        fin_lecture = true;
        lecteur.join();
        m.cpu.emplace_back(maintenant_ns(), temps_cpu_ns(o.pid_surveille));
    }
    m.tenues_fin = tenues_fin.load();
    if (o.pid_surveille)
        m.rss_fin = lit_statut_kb(o.pid_surveille, "VmRSS:");
    rdv.arrive_and_wait();
    for (auto &t : fils)
        t.join();
    resultats total;
    for (auto &b : boucles)
        fusionne(total, b.r);
    return total;
}

// --tls-resume: the session of a ticket replaces the thread's last one.
int session_recue(SSL *ssl, SSL_SESSION *session)
{
    auto *b = static_cast<boucle *>(SSL_get_app_data(ssl));
    if (!b || !SSL_SESSION_is_resumable(session))
        return 0;
    SSL_SESSION_free(b->session);
    b->session = session;
    return 1;  // kept
}

// The client context of the TLS modes: no verification, 1.2 and 1.3 (or 1.3 only), sessions kept by the
// threads themselves when they resume.
SSL_CTX *contexte_tls(const options &o)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx)
        return nullptr;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_min_proto_version(ctx, o.tls13 ? TLS1_3_VERSION : TLS1_2_VERSION);
    if (o.mode_tls == tls::reprise) {
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(ctx, session_recue);
    } else {
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    }
    return ctx;
}

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    commun c;
    c.o = analyse_options(argc, argv);
    size_t taille = leve_limite(c.o);
    c.cible.sin_family = AF_INET;
    c.cible.sin_port = htons(static_cast<uint16_t>(c.o.port));
    inet_pton(AF_INET, c.o.hote.c_str(), &c.cible.sin_addr);
    c.requete = "GET " + c.o.chemin + " HTTP/1.0\r\n\r\n";
    c.a_lancer = c.o.requetes;
    if (c.o.mode_tls != tls::aucun && !(c.ctx = contexte_tls(c.o))) {
        std::fprintf(stderr, "charge: no TLS context\n");
        return 1;
    }
    mesures m;
    resultats total = mesure(c, taille, m);
    rapporte(c.o, total, m);
    SSL_CTX_free(c.ctx);
    return 0;
}
