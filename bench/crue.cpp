// Floods of a local HTTP server, with probes beside them; bounded in time, loopback only.
//
// For --seconds S, C flood clients (--clients, spread over --threads epoll loops) each connect from
// 127.0.0.2 .. 127.0.0.(K+1) (--sources K), then, as --flood says:
//   connect    close as soon as the connect has completed, sending nothing;
//   tls        make a full TLS 1.3 handshake with the server on --tls-port (OpenSSL, no session resumed,
//              the certificate not verified), then send close_notify, end the sending direction and close
//              once the server has ended the connection;
//   half       send the first line of a request only ("GET <path> HTTP/1.0" CR LF) and wait, until the
//              server ends or resets the connection;
// then connect again at once: as fast as they can, no fixed rate. A connect counts when the kernel
// completed it, i.e. the server's listening socket took the connection (the server accepts it later,
// within its backlog); a handshake when the client saw it done; a half request when the server ended it.
// Beside them, one probe client from 127.0.0.1 makes one request every --interval MS ms on a fixed
// schedule: "GET <path> HTTP/1.0" CR LF CR LF, read until --expect BYTES arrived, the answer starting
// with a 200 status line; a probe that fails or takes more than 5 s counts as failed. With --tls-port, a
// second probe does the same at the same times over TLS 1.3 (a full handshake), reading the answer to the
// server's close_notify. Prints one line of key=value pairs, then one line for people.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "outils.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr usage_client ce_client = {
    .nom = "crue",
    .lignes = "usage: crue --port P --expect BYTES [--path /bench.htm] [--seconds S] [--clients C] [--threads T]\n"
              "            [--sources K] [--interval MS] [--tls-port P] [--flood connect|tls|half]\n",
};

enum class genre_crue : uint8_t { connexion, tls, demi };

struct options {
    int port = 0;
    std::string chemin = "/bench.htm";
    long attendu = -1;
    long secondes = 10;
    int clients = 50;
    int fils = 2;
    int sources = 64;
    long intervalle_ms = 100;
    int port_tls = 0;  // the TLS port: the tls flood's target and the TLS probe's
    genre_crue genre = genre_crue::connexion;
};

options analyse_options(int argc, char **argv)
{
    options o;
    lit_options(ce_client, argc, argv, [&o](const std::string &a, auto valeur) {
        if (a == "--port") o.port = static_cast<int>(nombre_option(ce_client, valeur(), 1, 65535, "--port"));
        else if (a == "--path") o.chemin = valeur();
        else if (a == "--expect") o.attendu = nombre_option(ce_client, valeur(), 13, 1L << 30, "--expect");
        else if (a == "--seconds") o.secondes = nombre_option(ce_client, valeur(), 1, 600, "--seconds");
        else if (a == "--clients") o.clients = static_cast<int>(nombre_option(ce_client, valeur(), 1, 10000, "--clients"));
        else if (a == "--threads") o.fils = static_cast<int>(nombre_option(ce_client, valeur(), 1, 64, "--threads"));
        else if (a == "--sources") o.sources = static_cast<int>(nombre_option(ce_client, valeur(), 1, 250, "--sources"));
        else if (a == "--interval") o.intervalle_ms = nombre_option(ce_client, valeur(), 1, 60000, "--interval");
        else if (a == "--tls-port") o.port_tls = static_cast<int>(nombre_option(ce_client, valeur(), 1, 65535, "--tls-port"));
        else if (a == "--flood") {
            const std::string g = valeur();
            if (g == "connect") o.genre = genre_crue::connexion;
            else if (g == "tls") o.genre = genre_crue::tls;
            else if (g == "half") o.genre = genre_crue::demi;
            else usage_et_sortie(ce_client, ("bad value for --flood: " + g).c_str());
        }
        else if (a == "--help" || a == "-h") usage_et_sortie(ce_client, nullptr);
        else usage_et_sortie(ce_client, ("unknown option " + a).c_str());
    });
    if (o.port == 0)
        usage_et_sortie(ce_client, "--port is required");
    if (o.attendu < 0)
        usage_et_sortie(ce_client, "--expect BYTES is required");
    if (o.genre == genre_crue::tls && o.port_tls == 0)
        usage_et_sortie(ce_client, "--flood tls needs --tls-port");
    o.fils = std::min(o.fils, o.clients);
    return o;
}

sockaddr_in cible(int port, uint32_t hote)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(hote);
    return a;
}

struct bilan_crue {
    long connexions = 0, echecs = 0;
    long faites = 0;  // tls: handshakes done; half: connections the server ended
};

std::atomic<unsigned> numero_source{0};
SSL_CTX *contexte = nullptr;  // TLS 1.3, no verification, no resumption: shared by the threads

// One flood connection of the tls and half floods, indexed by descriptor.
struct vol {
    SSL *ssl = nullptr;
    bool relie = false, fini = false;  // connected; handshake done (tls) or request line sent (half)
};

// Opens one flood connection; false when no descriptor or no connect could be had (counted).
bool ouvre(int ep, const options &o, const sockaddr_in &a, bilan_crue &b)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ++b.echecs;
        return false;
    }
    if (!lie_source(fd, numero_source.fetch_add(1, std::memory_order_relaxed), o.sources)
        || (connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) < 0 && errno != EINPROGRESS)) {
        close(fd);
        ++b.echecs;
        return false;
    }
    surveille_fd(ep, fd, EPOLLOUT, EPOLL_CTL_ADD);
    return true;
}

void ferme_vol(std::vector<vol> &table, int fd)
{
    vol &v = table[static_cast<size_t>(fd)];
    if (v.ssl)
        SSL_free(v.ssl);
    v = vol{};
    close(fd);
}

// One step of a tls or half flood connection on an epoll event; false once it has ended (closed).
bool avance(int ep, const options &o, std::vector<vol> &table, int fd, uint32_t e, bilan_crue &b)
{
    vol &v = table[static_cast<size_t>(fd)];
    if (!v.relie) {
        int err = 0;
        socklen_t lg = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &lg) < 0 || err != 0) {
            ++b.echecs;
            ferme_vol(table, fd);
            return false;
        }
        v.relie = true;
        ++b.connexions;
        if (o.genre == genre_crue::demi) {
            const std::string ligne = "GET " + o.chemin + " HTTP/1.0\r\n";
            if (send(fd, ligne.data(), ligne.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ligne.size())) {
                ferme_vol(table, fd);
                return false;
            }
            v.fini = true;
            surveille_fd(ep, fd, EPOLLIN, EPOLL_CTL_MOD);
            return true;
        }
        v.ssl = SSL_new(contexte);
        SSL_set_fd(v.ssl, fd);
        SSL_set_connect_state(v.ssl);
    }
    char tampon[16384];
    if (v.fini) {  // waiting for the server's end: what it still sends is dropped
        for (;;) {
            const ssize_t n = recv(fd, tampon, sizeof tampon, 0);
            if (n > 0)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return true;
            if (o.genre == genre_crue::demi)
                ++b.faites;
            ferme_vol(table, fd);
            return false;
        }
    }
    (void)e;
    ERR_clear_error();
    const int r = SSL_do_handshake(v.ssl);
    if (r == 1) {
        ++b.faites;
        v.fini = true;
        SSL_shutdown(v.ssl);
        shutdown(fd, SHUT_WR);
        surveille_fd(ep, fd, EPOLLIN, EPOLL_CTL_MOD);
        return true;
    }
    switch (SSL_get_error(v.ssl, r)) {
    case SSL_ERROR_WANT_READ: surveille_fd(ep, fd, EPOLLIN, EPOLL_CTL_MOD); return true;
    case SSL_ERROR_WANT_WRITE: surveille_fd(ep, fd, EPOLLOUT, EPOLL_CTL_MOD); return true;
    default:
        ERR_clear_error();
        ++b.echecs;
        ferme_vol(table, fd);
        return false;
    }
}

// One flood loop: `largeur` connections in flight, each closed once it has done what the flood makes it
// do, until `fin`.
void crue(const options &o, int largeur, uint64_t fin, bilan_crue &b)
{
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    const sockaddr_in a = cible(o.genre == genre_crue::tls ? o.port_tls : o.port, 0x7f000001u);
    std::vector<vol> table;
    if (o.genre != genre_crue::connexion) {
        rlimit l{};
        getrlimit(RLIMIT_NOFILE, &l);
        table.resize(std::min<rlim_t>(l.rlim_cur, 1 << 20));
    }
    int en_vol = 0;
    epoll_event evs[256];
    for (;;) {
        const uint64_t t = maintenant_ns();
        if (t >= fin)
            break;
        while (en_vol < largeur && ouvre(ep, o, a, b))
            ++en_vol;
        const int attente = static_cast<int>(std::min<uint64_t>((fin - t) / 1000000 + 1, 100));
        const int n = epoll_wait(ep, evs, 256, attente);
        for (int i = 0; i < n; ++i) {
            const int fd = evs[i].data.fd;
            if (o.genre != genre_crue::connexion) {
                if (!avance(ep, o, table, fd, evs[i].events, b))
                    --en_vol;
                continue;
            }
            int err = 0;
            socklen_t lg = sizeof err;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &lg) == 0 && err == 0)
                ++b.connexions;
            else
                ++b.echecs;
            close(fd);  // also takes it out of the epoll set
            --en_vol;
        }
    }
    close(ep);  // connections still in flight at the end are left as they are, closed when the program ends
}

// Waits until fd is ready for `evenements` or `limite` passes; false then.
bool attend(int fd, short evenements, uint64_t limite)
{
    for (;;) {
        const uint64_t t = maintenant_ns();
        if (t >= limite)
            return false;
        pollfd p{fd, evenements, 0};
        const int r = poll(&p, 1, static_cast<int>((limite - t) / 1000000 + 1));
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

// One probe over TLS on --tls-port: a full handshake, the request, the answer to the server's
// close_notify; its latency in microseconds, or -1.
long sonde_tls(const options &o, const std::string &requete)
{
    const uint64_t debut = maintenant_ns(), limite = debut + 5'000'000'000ull;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int un = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &un, sizeof un);
    const sockaddr_in a = cible(o.port_tls, 0x7f000001u);
    long us = -1;
    SSL *ssl = nullptr;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0 || errno == EINPROGRESS) {
        ssl = SSL_new(contexte);
        SSL_set_fd(ssl, fd);
        SSL_set_connect_state(ssl);
        // The request leaves with the client's Finished; then the answer, to close_notify.
        bool envoyee = false;
        long recu = 0;
        char tete[13] = {};
        char tampon[16384];
        for (;;) {
            ERR_clear_error();
            int r;
            if (!envoyee) {
                r = SSL_write(ssl, requete.data(), static_cast<int>(requete.size()));
                if (r > 0) {
                    envoyee = true;
                    continue;
                }
            } else {
                r = SSL_read(ssl, tampon, sizeof tampon);
                if (r > 0) {
                    for (long i = 0; i < r && recu + i < 13; ++i)
                        tete[recu + i] = tampon[i];
                    recu += r;
                    continue;
                }
            }
            const int e = SSL_get_error(ssl, r);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                if (!attend(fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, limite))
                    break;
                continue;
            }
            if (e == SSL_ERROR_ZERO_RETURN && recu == o.attendu && std::memcmp(tete, "HTTP/1.", 7) == 0
                && std::memcmp(tete + 8, " 200 ", 5) == 0)
                us = static_cast<long>((maintenant_ns() - debut) / 1000);
            break;
        }
        ERR_clear_error();
        if (us >= 0)
            SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    close(fd);
    return us;
}

// One probe: its latency in microseconds from the start of the connect to the last byte, or -1.
long sonde(const options &o, const std::string &requete)
{
    const uint64_t debut = maintenant_ns(), limite = debut + 5'000'000'000ull;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int un = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &un, sizeof un);
    const sockaddr_in a = cible(o.port, 0x7f000001u);
    long recu = 0;
    size_t envoye = 0;
    char tete[13] = {};
    bool relie = connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
    if (!relie && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    char tampon[16384];
    for (;;) {
        const uint64_t t = maintenant_ns();
        if (t >= limite)
            break;
        pollfd p{fd, static_cast<short>(relie && envoye == requete.size() ? POLLIN : POLLOUT), 0};
        if (poll(&p, 1, static_cast<int>((limite - t) / 1000000 + 1)) <= 0)
            continue;
        if (!relie) {
            int err = 0;
            socklen_t lg = sizeof err;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &lg) < 0 || err != 0)
                break;
            relie = true;
            continue;
        }
        if (envoye < requete.size()) {
            const ssize_t n = send(fd, requete.data() + envoye, requete.size() - envoye, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
            if (n > 0)
                envoye += static_cast<size_t>(n);
            continue;
        }
        const ssize_t n = recv(fd, tampon, sizeof tampon, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break;
        for (long i = 0; i < n && recu + i < 13; ++i)
            tete[recu + i] = tampon[i];
        recu += n;
        if (recu >= o.attendu) {
            close(fd);
            const bool bonne = recu == o.attendu && std::memcmp(tete, "HTTP/1.", 7) == 0
                               && std::memcmp(tete + 8, " 200 ", 5) == 0;
            return bonne ? static_cast<long>((maintenant_ns() - debut) / 1000) : -1;
        }
    }
    close(fd);
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const options o = analyse_options(argc, argv);
    rlimit l{};
    getrlimit(RLIMIT_NOFILE, &l);
    l.rlim_cur = l.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l);
    const std::string requete = "GET " + o.chemin + " HTTP/1.0\r\n\r\n";
    if (o.genre == genre_crue::tls || o.port_tls != 0) {
        contexte = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(contexte, SSL_VERIFY_NONE, nullptr);
        SSL_CTX_set_min_proto_version(contexte, TLS1_3_VERSION);
        SSL_CTX_set_session_cache_mode(contexte, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(contexte, SSL_OP_NO_TICKET);
    }

    const uint64_t debut = maintenant_ns(), fin = debut + static_cast<uint64_t>(o.secondes) * 1'000'000'000ull;
    std::vector<bilan_crue> bilans(static_cast<size_t>(o.fils));
    std::vector<std::thread> fils;
    for (int i = 0; i < o.fils; ++i) {
        const int largeur = o.clients / o.fils + (i < o.clients % o.fils ? 1 : 0);
        fils.emplace_back(crue, std::cref(o), largeur, fin, std::ref(bilans[static_cast<size_t>(i)]));
    }

    // The probes, on a fixed schedule from the start of the flood; a late probe does not shift the next ones.
    struct serie {
        std::vector<uint32_t> latences;
        long sondes = 0, ratees = 0;
    };
    const auto sonde_reguliere = [&](serie &s, bool par_tls) {
        const uint64_t pas = static_cast<uint64_t>(o.intervalle_ms) * 1'000'000ull;
        for (uint64_t prochaine = debut + pas / 2; prochaine < fin; prochaine += pas) {
            uint64_t t = maintenant_ns();
            if (t < prochaine) {
                const uint64_t attente = prochaine - t;
                timespec d{static_cast<time_t>(attente / 1'000'000'000ull), static_cast<long>(attente % 1'000'000'000ull)};
                nanosleep(&d, nullptr);
            } else if (t - prochaine >= pas) {
                continue;  // this slot passed while the last probe waited: it is skipped, not crowded in
            }
            ++s.sondes;
            const long us = par_tls ? sonde_tls(o, requete) : sonde(o, requete);
            if (us < 0)
                ++s.ratees;
            else
                s.latences.push_back(static_cast<uint32_t>(us));
        }
        std::sort(s.latences.begin(), s.latences.end());
    };
    serie claire, chiffree;
    std::thread sonde_chiffree;
    if (o.port_tls != 0)
        sonde_chiffree = std::thread(sonde_reguliere, std::ref(chiffree), true);
    sonde_reguliere(claire, false);
    if (sonde_chiffree.joinable())
        sonde_chiffree.join();
    for (auto &f : fils)
        f.join();
    const std::vector<uint32_t> &latences = claire.latences;
    const long sondes = claire.sondes, ratees = claire.ratees;
    const double duree = static_cast<double>(maintenant_ns() - debut) / 1e9;

    bilan_crue total;
    for (const auto &b : bilans) {
        total.connexions += b.connexions;
        total.echecs += b.echecs;
        total.faites += b.faites;
    }
    const double cps = static_cast<double>(total.connexions) / static_cast<double>(o.secondes);
    const double p50 = percentile_ms(latences, 0.50), p99 = percentile_ms(latences, 0.99);
    const double pmax = latences.empty() ? 0 : latences.back() / 1000.0;
    const char *nom_genre = o.genre == genre_crue::tls ? "tls" : o.genre == genre_crue::demi ? "half" : "connect";
    std::printf("flood_s=%ld flood=%s clients=%d connects=%ld connect_errors=%ld cps=%.1f done=%ld done_per_s=%.1f"
                " probes=%ld probe_ok=%zu probe_failed=%ld probe_p50_ms=%.3f probe_p99_ms=%.3f probe_max_ms=%.3f",
                o.secondes, nom_genre, o.clients, total.connexions, total.echecs, cps, total.faites,
                static_cast<double>(total.faites) / static_cast<double>(o.secondes), sondes, latences.size(), ratees,
                p50, p99, pmax);
    if (o.port_tls != 0)
        std::printf(" tls_probes=%ld tls_probe_ok=%zu tls_probe_failed=%ld tls_probe_p50_ms=%.3f tls_probe_p99_ms=%.3f"
                    " tls_probe_max_ms=%.3f",
                    chiffree.sondes, chiffree.latences.size(), chiffree.ratees, percentile_ms(chiffree.latences, 0.50),
                    percentile_ms(chiffree.latences, 0.99),
                    chiffree.latences.empty() ? 0 : chiffree.latences.back() / 1000.0);
    std::printf(" elapsed_s=%.3f\n", duree);
    std::printf("%ld connects closed at once in %ld s (%.0f a second, %ld failed); %ld probes, %ld failed,"
                " p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                total.connexions, o.secondes, cps, total.echecs, sondes, ratees, p50, p99, pmax);
    return 0;
}
