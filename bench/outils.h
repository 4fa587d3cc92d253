// What the benchmark clients share: option numbers, the server's memory, the formula,
// and the loopback source address of a connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

// The whole text as a number within [min, max]; false when it is not one.
inline bool lit_nombre(const char *texte, long min, long max, long &v)
{
    char *fin = nullptr;
    errno = 0;
    v = std::strtol(texte, &fin, 10);
    return !(errno || fin == texte || *fin || v < min || v > max);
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
