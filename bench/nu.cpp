// A bare HTTP server on epoll, the benchmark's reference beside nginx: one thread, one request per
// connection, and for each one the steps that Torvane takes for a file it reads afresh. It accepts,
// reads "GET /name HTTP/1.x", opens, fstats, reads and closes the file DIR/name (no cache), sends "HTTP/1.0 200 OK " CR LF
// CR LF and the file's bytes, ends its sending direction, and closes when the client closes. A request
// it cannot serve is closed without an answer. SIGTERM and SIGINT end it with status 0.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "outils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr usage_client ce_serveur = {.nom = "nu", .lignes = "usage: nu --port P --dir D\n"};

constexpr std::string_view entete = "HTTP/1.0 200 OK \r\n\r\n";
constexpr size_t requete_max = 8192;

struct connexion {
    std::string lu;        // the request so far
    std::string reste;     // the answer's bytes that the socket did not take yet
    bool repondue = false;
};

struct serveur {
    std::string dossier;
    int ep = -1;
    std::vector<connexion> table = std::vector<connexion>(1024);  // indexed by descriptor
    std::string reponse;           // the answer being built, kept to spare an allocation each time
};

// Puts fd in the epoll set, or changes what it waits for.
void surveille(serveur &s, int fd, uint32_t evenements, int operation)
{
    surveille_fd(s.ep, fd, evenements, operation);
}

// Forgets a connection and closes it; close takes it out of the epoll set.
void ferme(serveur &s, int fd)
{
    close(fd);
    s.table[static_cast<size_t>(fd)] = connexion{};
}

// The name of "GET /name HTTP/1.x"; empty when the request is not that, or the name has "/" or "..".
std::string_view nom_demande(std::string_view r)
{
    if (!r.starts_with("GET /"))
        return {};
    const size_t fin = r.find(' ', 5);
    if (fin == std::string_view::npos || fin == 5 || r.substr(fin + 1, 7) != "HTTP/1.")
        return {};
    const std::string_view nom = r.substr(5, fin - 5);
    const bool simple = nom.find('/') == std::string_view::npos && nom.find("..") == std::string_view::npos;
    return simple ? nom : std::string_view{};
}

// The status line and the file's bytes in s.reponse, read afresh; false when the file cannot be read.
bool lit_fichier(serveur &s, std::string_view nom)
{
    const std::string chemin = s.dossier + "/" + std::string(nom);
    const int fd = open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info{};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const size_t taille = ok ? static_cast<size_t>(info.st_size) : 0;
    s.reponse.assign(entete);
    s.reponse.resize(entete.size() + taille);
    size_t lus = 0;
    while (ok && lus < taille) {
        const ssize_t n = read(fd, s.reponse.data() + entete.size() + lus, taille - lus);
        if (n > 0)
            lus += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            ok = false;
    }
    close(fd);
    return ok;
}

// Sends the answer, or what is left of it in the connection, and queues what the socket did not take; once
// all of it went, ends the sending direction and waits for the client's close.
void envoie(serveur &s, int fd, std::string_view donnees)
{
    connexion &k = s.table[static_cast<size_t>(fd)];
    const bool attendait = !k.reste.empty();  // then donnees is k.reste
    size_t envoye = 0;
    while (envoye < donnees.size()) {
        const ssize_t n = send(fd, donnees.data() + envoye, donnees.size() - envoye, MSG_NOSIGNAL);
        if (n > 0)
            envoye += static_cast<size_t>(n);
        else if (n < 0 && errno == EAGAIN)
            break;
        else if (n == 0 || errno != EINTR)
            return ferme(s, fd);
    }
    if (envoye < donnees.size()) {
        k.reste = attendait ? k.reste.substr(envoye) : std::string(donnees.substr(envoye));
        if (!attendait)
            surveille(s, fd, EPOLLOUT, EPOLL_CTL_MOD);
        return;
    }
    k.reste = std::string{};
    shutdown(fd, SHUT_WR);
    if (attendait)
        surveille(s, fd, EPOLLIN, EPOLL_CTL_MOD);
}

// Reads what the client sent: the request until its blank line, then answers it; after the answer,
// anything is dropped and the end of stream closes the connection.
void lit(serveur &s, int fd)
{
    char tampon[4096];
    connexion &k = s.table[static_cast<size_t>(fd)];
    for (;;) {
        const ssize_t n = recv(fd, tampon, sizeof tampon, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        if (n <= 0)
            return ferme(s, fd);
        if (k.repondue)
            continue;
        k.lu.append(tampon, static_cast<size_t>(n));
        if (k.lu.find("\r\n\r\n") != std::string::npos)
            break;
        if (k.lu.size() > requete_max)
            return ferme(s, fd);
    }
    const std::string_view nom = nom_demande(k.lu);
    if (nom.empty() || !lit_fichier(s, nom))
        return ferme(s, fd);
    k.repondue = true;
    k.lu = std::string{};
    envoie(s, fd, s.reponse);
}

// Takes every waiting connection, each in the epoll set for its request.
void accepte(serveur &s, int ecoute)
{
    for (;;) {
        const int fd = accept4(ecoute, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN)
                std::fprintf(stderr, "nu: accept4: %s\n", std::strerror(errno));
            return;
        }
        if (static_cast<size_t>(fd) >= s.table.size())
            s.table.resize(static_cast<size_t>(fd) * 2 + 1);
        surveille(s, fd, EPOLLIN, EPOLL_CTL_ADD);
    }
}

// The non-blocking listener on 127.0.0.1:port; exits with status 1 when it cannot be had.
int ecoute_sur(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int un = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &un, sizeof un) < 0
        || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || listen(fd, 4096) < 0) {
        std::fprintf(stderr, "nu: cannot listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
        std::exit(1);
    }
    return fd;
}

}  // namespace

// Reads the options, then serves until SIGTERM or SIGINT, which arrive through a signalfd in the set.
int main(int argc, char **argv)
{
    serveur s;
    int port = 0;
    lit_options(ce_serveur, argc, argv, [&](const std::string &a, auto valeur) {
        if (a == "--port") port = static_cast<int>(nombre_option(ce_serveur, valeur(), 1, 65535, "--port"));
        else if (a == "--dir") s.dossier = valeur();
        else if (a == "--help" || a == "-h") usage_et_sortie(ce_serveur, nullptr);
        else usage_et_sortie(ce_serveur, ("unknown option " + a).c_str());
    });
    if (port == 0 || s.dossier.empty())
        usage_et_sortie(ce_serveur, "--port and --dir are required");

    sigset_t fin;
    sigemptyset(&fin);
    sigaddset(&fin, SIGTERM);
    sigaddset(&fin, SIGINT);
    sigprocmask(SIG_BLOCK, &fin, nullptr);
    const int signaux = signalfd(-1, &fin, SFD_NONBLOCK | SFD_CLOEXEC);
    const int ecoute = ecoute_sur(port);
    s.ep = epoll_create1(EPOLL_CLOEXEC);
    surveille(s, ecoute, EPOLLIN, EPOLL_CTL_ADD);
    surveille(s, signaux, EPOLLIN, EPOLL_CTL_ADD);
    std::fprintf(stderr, "nu listening on 127.0.0.1:%d\n", port);

    epoll_event evenements[256];
    for (;;) {
        const int n = epoll_wait(s.ep, evenements, 256, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = evenements[i].data.fd;
            if (fd == signaux)
                return 0;
            if (fd == ecoute)
                accepte(s, ecoute);
            else if (const std::string &reste = s.table[static_cast<size_t>(fd)].reste; reste.empty())
                lit(s, fd);
            else if (evenements[i].events & (EPOLLERR | EPOLLHUP))
                ferme(s, fd);
            else
                envoie(s, fd, reste);
        }
    }
}
