// Connect-and-close flood of a local HTTP server, with a probe beside it; bounded in time, loopback only.
//
// For --seconds S, C flood clients (--clients, spread over --threads epoll loops) each connect from
// 127.0.0.2 .. 127.0.0.(K+1) (--sources K) and close as soon as the connect has completed, sending
// nothing, then connect again at once: as fast as they can, no fixed rate. A connect counts when the
// kernel completed it, i.e. the server's listening socket took the connection (the server accepts it
// later, within its backlog). Beside them, one probe client from 127.0.0.1 makes one request every
// --interval MS ms on a fixed schedule: "GET <path> HTTP/1.0" CR LF CR LF, read until --expect BYTES
// arrived, the answer starting with a 200 status line; a probe that fails or takes more than 5 s counts
// as failed. Prints one line of key=value pairs, then one line for people.
#include <arpa/inet.h>
#include <netinet/in.h>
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
              "            [--sources K] [--interval MS]\n",
};

struct options {
    int port = 0;
    std::string chemin = "/bench.htm";
    long attendu = -1;
    long secondes = 10;
    int clients = 50;
    int fils = 2;
    int sources = 64;
    long intervalle_ms = 100;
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
        else if (a == "--help" || a == "-h") usage_et_sortie(ce_client, nullptr);
        else usage_et_sortie(ce_client, ("unknown option " + a).c_str());
    });
    if (o.port == 0)
        usage_et_sortie(ce_client, "--port is required");
    if (o.attendu < 0)
        usage_et_sortie(ce_client, "--expect BYTES is required");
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
};

std::atomic<unsigned> numero_source{0};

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

// One flood loop: `largeur` connects in flight, each closed once it has completed, until `fin`.
void crue(const options &o, int largeur, uint64_t fin, bilan_crue &b)
{
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    const sockaddr_in a = cible(o.port, 0x7f000001u);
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
    close(ep);  // connects still in flight at the end are left uncounted, closed when the program ends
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

    const uint64_t debut = maintenant_ns(), fin = debut + static_cast<uint64_t>(o.secondes) * 1'000'000'000ull;
    std::vector<bilan_crue> bilans(static_cast<size_t>(o.fils));
    std::vector<std::thread> fils;
    for (int i = 0; i < o.fils; ++i) {
        const int largeur = o.clients / o.fils + (i < o.clients % o.fils ? 1 : 0);
        fils.emplace_back(crue, std::cref(o), largeur, fin, std::ref(bilans[static_cast<size_t>(i)]));
    }

    // The probe, on a fixed schedule from the start of the flood; a late probe does not shift the next ones.
    std::vector<uint32_t> latences;
    long sondes = 0, ratees = 0;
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
        ++sondes;
        const long us = sonde(o, requete);
        if (us < 0)
            ++ratees;
        else
            latences.push_back(static_cast<uint32_t>(us));
    }
    for (auto &f : fils)
        f.join();
    const double duree = static_cast<double>(maintenant_ns() - debut) / 1e9;

    bilan_crue total;
    for (const auto &b : bilans) {
        total.connexions += b.connexions;
        total.echecs += b.echecs;
    }
    std::sort(latences.begin(), latences.end());
    const double cps = static_cast<double>(total.connexions) / static_cast<double>(o.secondes);
    const double p50 = percentile_ms(latences, 0.50), p99 = percentile_ms(latences, 0.99);
    const double pmax = latences.empty() ? 0 : latences.back() / 1000.0;
    std::printf("flood_s=%ld clients=%d connects=%ld connect_errors=%ld cps=%.1f probes=%ld probe_ok=%zu"
                " probe_failed=%ld probe_p50_ms=%.3f probe_p99_ms=%.3f probe_max_ms=%.3f elapsed_s=%.3f\n",
                o.secondes, o.clients, total.connexions, total.echecs, cps, sondes, latences.size(), ratees, p50,
                p99, pmax, duree);
    std::printf("%ld connects closed at once in %ld s (%.0f a second, %ld failed); %ld probes, %ld failed,"
                " p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                total.connexions, o.secondes, cps, total.echecs, sondes, ratees, p50, p99, pmax);
    return 0;
}
