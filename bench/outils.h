// What the benchmark clients share: reading their options, the clock and latency
// percentiles, the server's memory, the formula, and the loopback source address.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

// The whole text as a number within [min, max]; false when it is not one.
inline bool lit_nombre(const char *texte, long min, long max, long &v)
{
    char *fin = nullptr;
    errno = 0;
    v = std::strtol(texte, &fin, 10);
    return !(errno || fin == texte || *fin || v < min || v > max);
}

// What a client's command-line errors print: "NAME: message", then its usage lines.
struct usage_client {
    const char *nom;
    const char *lignes;              // each ending with a newline
    bool sur_valeur_fausse = false;  // a bad option value prints the usage lines too
};

// Exit status 2 after "NAME: message" (no such line when message is null) and the usage lines.
[[noreturn]] inline void usage_et_sortie(const usage_client &u, const char *message)
{
    if (message)
        std::fprintf(stderr, "%s: %s\n", u.nom, message);
    std::fputs(u.lignes, stderr);
    std::exit(2);
}

// Hands each option of the command line in turn to `option(a, valeur)`: `a` is its name,
// valeur() takes the text after it, or exits through usage_et_sortie with "missing value after A".
template <class Option>
void lit_options(const usage_client &u, int argc, char **argv, Option option)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        option(a, [&]() -> const char * {
            if (i + 1 >= argc)
                usage_et_sortie(u, ("missing value after " + a).c_str());
            return argv[++i];
        });
    }
}

// The value of `option` as a whole number within [min, max]; any other text exits with status 2
// after "NAME: bad value for OPTION: TEXT", then the usage lines when sur_valeur_fausse.
inline long nombre_option(const usage_client &u, const char *texte, long min, long max, const std::string &option)
{
    long v = 0;
    if (lit_nombre(texte, min, max, v))
        return v;
    const std::string message = "bad value for " + option + ": " + texte;
    if (u.sur_valeur_fausse)
        usage_et_sortie(u, message.c_str());
    std::fprintf(stderr, "%s: %s\n", u.nom, message.c_str());
    std::exit(2);
}

// The monotonic clock in nanoseconds.
inline uint64_t maintenant_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// The q-quantile (0 < q <= 1), in milliseconds, of latencies in microseconds sorted
// upward: the one at rank q * n rounded up; 0 when there are none.
inline double percentile_ms(const std::vector<uint32_t> &tri, double q)
{
    if (tri.empty())
        return 0;
    size_t rang = static_cast<size_t>(q * static_cast<double>(tri.size()) + 0.999999);
    rang = std::clamp<size_t>(rang, 1, tri.size());
    return tri[rang - 1] / 1000.0;
}

// A "Key: N kB" line of /proc/PID/status (VmRSS:, RssAnon:), or -1.
inline long lit_statut_kb(long pid, const char *cle)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string ligne;
    while (std::getline(f, ligne))
        if (ligne.starts_with(cle))
            return std::strtol(ligne.c_str() + std::strlen(cle), nullptr, 10);
    return -1;
}

// The processor time a process has had, in ns: the sum over its threads of what the scheduler counted
// (the first field of each thread's schedstat); 0 when it cannot be read.
inline uint64_t temps_cpu_ns(long pid)
{
    const std::string dossier = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dossier.c_str());
    if (!d)
        return 0;
    uint64_t total = 0;
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::ifstream f(dossier + "/" + e->d_name + "/schedstat");
        unsigned long long ns = 0;
        if (f >> ns)
            total += ns;
    }
    closedir(d);
    return total;
}

// The formula's value over a six-digit code, as the server computes it: digits "1".."6"
// name positions, "+" and "*" apply strictly left to right, a missing operand counts 0.
inline long valeur_formule(const std::string &f, const char *code)
{
    const auto terme = [&](size_t i) -> long {
        return i < f.size() && f[i] >= '1' && f[i] <= '6' ? code[f[i] - '1'] - '0' : 0;
    };
    long r = terme(0);
    for (size_t j = 1; j < f.size(); j += 2)
        r = f[j] == '+' ? r + terme(j + 1) : f[j] == '*' ? r * terme(j + 1) : r;
    return r;
}

// Binds fd to 127.0.0.(2 + n % sources), its port left to connect(), so that the
// client's own closed sockets do not run out of ports. False when bind fails.
inline bool lie_source(int fd, unsigned n, int sources)
{
    const int un = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &un, sizeof un);
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(0x7f000002u + n % static_cast<unsigned>(sources));
    return bind(fd, reinterpret_cast<sockaddr *>(&s), sizeof s) == 0;
}

// Puts fd in the epoll set ep (operation EPOLL_CTL_ADD), or changes what it waits for (EPOLL_CTL_MOD);
// the event carries the descriptor.
inline void surveille_fd(int ep, int fd, uint32_t evenements, int operation)
{
    epoll_event ev{};
    ev.events = evenements;
    ev.data.fd = fd;
    epoll_ctl(ep, operation, fd, &ev);
}
