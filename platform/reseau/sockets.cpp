// The numbered socket array on one epoll set: the calls by instance number, the
// listeners and the lingering close of released connections.
#include "platform/reseau/sockets_interne.h"

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int ouvre_sur(int famille, int32_t port, int *erreur)
{
    const int fd = ::socket(famille, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *erreur = errno;
        return -1;
    }
    const int un = 1, zero = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &un, sizeof un);
    sockaddr_in6 a6{};
    sockaddr_in a4{};
    const sockaddr *adresse = reinterpret_cast<const sockaddr *>(&a4);
    socklen_t longueur = sizeof a4;
    if (famille == AF_INET6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        a6.sin6_family = AF_INET6;
        a6.sin6_addr = in6addr_any;
        a6.sin6_port = htons(static_cast<uint16_t>(port));
        adresse = reinterpret_cast<const sockaddr *>(&a6);
        longueur = sizeof a6;
    } else {
        a4.sin_family = AF_INET;
        a4.sin_addr.s_addr = htonl(INADDR_ANY);
        a4.sin_port = htons(static_cast<uint16_t>(port));
    }
    if (::bind(fd, adresse, longueur) < 0 || ::listen(fd, 4096) < 0) {
        *erreur = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

// A listening descriptor on every address: IPv6 dual stack, IPv4 when IPv6 is missing.
int ouvre_ecoute(int32_t port, int *erreur)
{
    const int fd = ouvre_sur(AF_INET6, port, erreur);
    if (fd >= 0 || (*erreur != EAFNOSUPPORT && *erreur != EADDRNOTAVAIL && *erreur != EPROTONOSUPPORT))
        return fd;
    return ouvre_sur(AF_INET, port, erreur);
}

} // namespace

// Detaches the instance's connection. A listener or a failed connection is closed at
// once; a client goes to the lingering close outside the table.
void SocketsHttp::Impl::libere(Instance &in)
{
    Connexion *c = trouve(in.connexion);
    in.connexion = 0;
    if (!c)
        return;
    // A connection that never carried a byte either way has nothing to protect from
    // a reset: it is closed at once, and its descriptor is free again.
    if (c->genre != Genre::client || c->erreur_differee || c->hors_epoll || c->muette)
        return oublie(*c);
    c->genre = Genre::fermeture_lente;
    c->instance = -1;
    ++lentes;
    c->entree = QByteArray();
    c->suspendue = false;
    if (c->envoye >= c->sortie.size())
        return commence_drain(*c);
    releve_file_noyau(*c);
    fin_lente.arme(c->identite, c->progres + delai_vidage);
    surveille(*c);
}

// Everything is sent: end the write side, then read and drop until the peer ends.
void SocketsHttp::Impl::commence_drain(Connexion &c)
{
    if (c.fin_recue)
        return oublie(c);  // nothing unread is left to turn into a reset
    ferme_ecriture(c);
    c.file_noyau = -1;  // what the kernel still holds is looked at when the wait ends
    fin_lente.repousse(c.identite, horloge::now() + delai_drain);
    surveille(c);
}

void SocketsHttp::Impl::sur_lente(Connexion &c, uint32_t evenements)
{
    if ((evenements & (EPOLLERR | EPOLLHUP)) || c.erreur_differee)
        return oublie(c);
    if ((evenements & EPOLLIN) && !jette(c))
        return oublie(c);
    if (c.fin_recue && c.ecriture_fermee)
        return oublie(c);
    if ((evenements & EPOLLOUT) && c.envoye < c.sortie.size()) {
        const auto avant = c.progres;
        if (vide(c) != 0)
            return oublie(c);
        if (c.envoye >= c.sortie.size())
            return commence_drain(c);
        if (c.progres != avant) {  // the reader keeps up, however slowly: its queue waits for it
            releve_file_noyau(c);
            fin_lente.repousse(c.identite, c.progres + delai_vidage);
        }
    }
    surveille(c);
}

// Reads and drops what the peer still sends; false on a failure.
bool SocketsHttp::Impl::jette(Connexion &c)
{
    for (int i = 0; i < lectures_jetees_max && !c.fin_recue; ++i) {
        const ssize_t r = ::read(c.fd, tampon, sizeof tampon);
        if (r == 0)
            c.fin_recue = true;
        else if (r < 0 && errno != EINTR)
            return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return true;
}

void SocketsHttp::Impl::releve_file_noyau(Connexion &c)
{
    int octets = 0;
    c.file_noyau = ::ioctl(c.fd, SIOCOUTQ, &octets) == 0 ? octets : -1;
}

void SocketsHttp::Impl::expire(uint64_t id)
{
    Connexion *c = trouve(id);
    if (!c || c->genre != Genre::fermeture_lente)
        return;
    // A reader too slow for the server's sends to go through still makes progress when
    // the kernel's queue for its socket shrinks: judged by that, however little it takes.
    // So is one whose answer has left the server whole but not the kernel: the wait for
    // its end goes on while that queue shrinks (the first look starts it).
    const bool en_attente = c->envoye < c->sortie.size() && !c->ecriture_fermee;
    if (en_attente || c->noyau > 0) {
        int octets = 0;
        if (::ioctl(c->fd, SIOCOUTQ, &octets) == 0) {
            compte_noyau(*c, octets, horloge::now());
            const bool avance = c->file_noyau >= 0 ? octets < c->file_noyau : !en_attente && octets > 0;
            if ((en_attente || octets > 0) && avance) {
                c->file_noyau = octets;
                fin_lente.repousse(id, horloge::now() + delai_vidage);
                return;
            }
        }
        // The answer is given up: the kernel drops what it still holds of it.
        if (en_attente || c->noyau > 0)
            return oublie(*c, true);
    }
    oublie(*c);
}

SocketsHttp::SocketsHttp(Evenements evenements) : d(std::make_unique<Impl>())
{
    d->q = this;
    d->ev = std::move(evenements);
    d->reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // On the loop's own epoll set when the dispatcher takes a guest: one wait a pass
    // then serves Qt and the sockets. Identities never reach the dispatcher's own bit.
    if (RepartiteurEpoll *r = RepartiteurEpoll::courant();
        r && r->accueille([this](const epoll_event *lot, int k) { d->sur_lot(lot, k); })) {
        d->hote = r;
        d->epfd = r->ensemble();
    } else {
        d->epfd = ::epoll_create1(EPOLL_CLOEXEC);
    }
    if (d->epfd >= 0 && !d->hote) {
        d->veilleur = std::make_unique<QSocketNotifier>(d->epfd, QSocketNotifier::Read);
        QObject::connect(d->veilleur.get(), &QSocketNotifier::activated, d->veilleur.get(), [this] { traite(); });
    }
    d->fin_lente.sur_echeance([this](uint64_t id, int64_t) { d->expire(id); });
    d->reprise.setSingleShot(true);
    d->reveil.setSingleShot(true);
    QObject::connect(&d->reprise, &QTimer::timeout, &d->reprise, [this] { d->reprend_ecouteurs(); });
    QObject::connect(&d->reveil, &QTimer::timeout, &d->reveil, [this] { traite(); });
}

SocketsHttp::~SocketsHttp()
{
    d->veilleur.reset();
    for (const auto &[id, ssl] : d->sessions)
        libere_tls(ssl);
    d->connexions.pour_chacun([](const Connexion &c) {
        if (c.identite != 0)
            ::close(c.fd);
    });
    for (const Attente &a : d->en_attente)
        ::close(a.fd);
    if (d->reserve >= 0)
        ::close(d->reserve);
    if (d->hote)
        d->hote->congedie();
    else if (d->epfd >= 0)
        ::close(d->epfd);
}

bool SocketsHttp::cree(int16_t n)
{
    if (n < 0 || d->existe(n))
        return false;
    d->instances[n] = Instance{};
    d->occupees[static_cast<size_t>(n) / 64] |= uint64_t(1) << (n % 64);
    ++d->existantes;
    return true;
}

bool SocketsHttp::detruit(int16_t n)
{
    if (!existe(n))
        return false;
    d->contextes.erase(n);
    d->libere(d->instances[n]);
    d->instances[n] = Instance{};
    d->occupees[static_cast<size_t>(n) / 64] &= ~(uint64_t(1) << (n % 64));
    --d->existantes;
    return true;
}

bool SocketsHttp::existe(int16_t n) const { return d->existe(n); }

int16_t SocketsHttp::premier_libre(int16_t depuis) const
{
    if (depuis < 0)
        depuis = 0;
    for (size_t mot = static_cast<size_t>(depuis) / 64; mot < d->occupees.size(); ++mot) {
        uint64_t libres = ~d->occupees[mot];
        if (mot == static_cast<size_t>(depuis) / 64)
            libres &= ~uint64_t(0) << (depuis % 64);  // the numbers below `depuis` are not asked for
        if (libres != 0)
            return static_cast<int16_t>(mot * 64 + static_cast<size_t>(std::countr_zero(libres)));
    }
    return -1;
}

int SocketsHttp::nombre() const { return d->existantes; }

bool SocketsHttp::port_local(int16_t n, int32_t port)
{
    if (!existe(n))
        return false;
    d->instances[n].port = port;
    return true;
}

bool SocketsHttp::ecoute(int16_t n, QString *raison)
{
    const auto refuse = [raison](const QString &texte) {
        if (raison)
            *raison = texte;
        return false;
    };
    if (!existe(n))
        return refuse(QStringLiteral("instance %1 does not exist").arg(n));
    Instance &in = d->instances[n];
    if (in.connexion != 0 || in.etat != etat_de(Etat::ferme))
        return refuse(QStringLiteral("instance %1 is not closed").arg(n));
    if (in.port < 0 || in.port > 65535)
        return refuse(QStringLiteral("invalid port %1").arg(in.port));
    int e = 0;
    const int fd = ouvre_ecoute(in.port, &e);
    if (fd < 0)
        return refuse(QStringLiteral("port %1: %2").arg(in.port).arg(QString::fromLocal8Bit(std::strerror(e))));
    const uint64_t id = d->ajoute(fd, Genre::ecouteur, n);
    if (id == 0) {
        e = errno;
        ::close(fd);
        return refuse(QStringLiteral("port %1: %2").arg(in.port).arg(QString::fromLocal8Bit(std::strerror(e))));
    }
    in.connexion = id;
    in.etat = etat_de(Etat::ecoute);
    return true;
}

bool SocketsHttp::tls(int16_t n, std::shared_ptr<ContexteTls> contexte)
{
    if (!existe(n) || d->instances[n].etat != etat_de(Etat::ecoute))
        return false;
    if (contexte)
        d->contextes[n] = std::move(contexte);
    else
        d->contextes.erase(n);
    return true;
}

int32_t SocketsHttp::port_effectif(int16_t n) const
{
    if (!existe(n))
        return 0;
    const Connexion *l = d->trouve(d->instances[n].connexion);
    if (!l || l->genre != Genre::ecouteur)
        return 0;
    sockaddr_storage adresse{};
    socklen_t lg = sizeof adresse;
    if (::getsockname(l->fd, reinterpret_cast<sockaddr *>(&adresse), &lg) < 0)
        return 0;
    if (adresse.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&adresse)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in *>(&adresse)->sin_port);
}

bool SocketsHttp::accepte(int16_t n, int32_t id)
{
    if (!existe(n) || d->instances[n].connexion != 0 || d->instances[n].etat != etat_de(Etat::ferme))
        return false;
    const auto it = std::find_if(d->en_attente.begin(), d->en_attente.end(),
                                 [id](const Attente &a) { return a.id == id; });
    if (it == d->en_attente.end())
        return false;
    const int fd = it->fd;
    const std::array<uint8_t, 16> pair = it->pair;
    const int16_t ecouteur = it->ecouteur;
    d->en_attente.erase(it);
    SSL *ssl = nullptr;
    if (const auto ctx = d->contextes.find(ecouteur); ctx != d->contextes.end()) {
        ssl = ctx->second->nouvelle_connexion(fd);
        if (!ssl) {
            ::close(fd);
            return false;
        }
    }
    const uint64_t identite = d->ajoute(fd, Genre::client, n);
    if (identite == 0) {
        if (ssl)
            libere_tls(ssl);
        ::close(fd);
        return false;
    }
    if (ssl) {
        Connexion *c = d->trouve(identite);
        c->tls = true;
        d->sessions.emplace(identite, ssl);
        d->debut_poignee(*c);
    }
    d->instances[n].pair = pair;
    d->instances[n].connexion = identite;
    d->instances[n].etat = etat_de(Etat::connecte);
    return true;
}

void SocketsHttp::annonce(int16_t n)
{
    Connexion *c = d->attachee(n);
    if (!c || c->entree.isEmpty() || c->signalee)
        return;
    c->arrivee_due = true;
    d->livre(c->identite);
}

QByteArrayView SocketsHttp::consulte(int16_t n) const
{
    const Connexion *c = d->attachee(n);
    return c ? QByteArrayView(c->entree) : QByteArrayView();
}

bool SocketsHttp::recupere(int16_t n, QByteArray &donnees)
{
    if (!existe(n))
        return false;
    Connexion *c = d->attachee(n);
    if (!c) {
        donnees.clear();
        return true;
    }
    donnees = std::move(c->entree);
    c->entree = QByteArray();
    if (c->suspendue) {
        c->suspendue = false;
        d->surveille(*c);
        if (c->tls)
            if (SSL *ssl = d->session(*c); ssl && tls_en_attente(ssl)) {
                d->relances.push_back(c->identite);
                if (!d->reveil.isActive())
                    d->reveil.start(0);
            }
    }
    return true;
}

bool SocketsHttp::envoie(int16_t n, const QByteArray &octets) { return d->envoie(n, octets, false); }

bool SocketsHttp::envoie_et_termine(int16_t n, const QByteArray &octets) { return d->envoie(n, octets, true); }

bool SocketsHttp::Impl::envoie(int16_t n, const QByteArray &octets, bool dernier)
{
    Connexion *c = attachee(n);
    if (!c || c->erreur_differee || c->hors_epoll || c->fin_envoi)
        return false;
    if (octets.isEmpty()) {
        if (dernier)
            q->termine(n);
        return true;
    }
    if (en_file + en_noyau + octets.size() > budget && !fait_place(octets.size()))
        return false;
    // The end of the stream is known before the bytes leave: it goes out with their
    // last segment rather than in one of its own.
    c->fin_envoi = dernier;
    c->muette = false;
    en_file += octets.size();
    if (c->envoye < c->sortie.size()) {  // already waiting for room: queue behind
        if (c->envoye > c->sortie.size() / 2) {
            c->sortie.remove(0, c->envoye);
            c->envoye = 0;
        }
        c->sortie.append(octets);
        return true;
    }
    c->sortie = octets;  // shared, not copied
    c->envoye = 0;
    if (const int e = vide(*c))
        differe_erreur(*c, e);
    if (c->envoye == 0 && !c->sortie.isEmpty())
        c->progres = horloge::now();  // queued whole: its wait for progress starts now
    surveille(*c);
    return true;
}

bool SocketsHttp::termine(int16_t n)
{
    Connexion *c = d->attachee(n);
    if (!c || c->erreur_differee || c->hors_epoll)
        return false;
    c->fin_envoi = true;
    if (c->envoye >= c->sortie.size())
        d->ferme_ecriture(*c);
    return true;
}

void SocketsHttp::budget_sortie(qsizetype octets) { d->budget = octets; }

void SocketsHttp::delai_lecteur_lent(std::chrono::milliseconds delai) { d->delai_vidage = delai; }

qsizetype SocketsHttp::octets_en_file() const { return d->en_file + d->en_noyau; }

bool SocketsHttp::Impl::fait_place(qsizetype besoin)
{
    // What the kernel's queues gave out since they were last looked at first.
    releve_noyaux();
    if (en_file + en_noyau + besoin <= budget)
        return true;
    const auto seuil = horloge::now() - immobile_evincable;
    std::vector<std::pair<horloge::time_point, uint64_t>> immobiles;
    connexions.pour_chacun([&](const Connexion &c) {
        if (c.identite != 0 && c.genre == Genre::fermeture_lente && (c.envoye < c.sortie.size() || c.noyau > 0)
            && c.progres <= seuil)
            immobiles.emplace_back(c.progres, c.identite);
    });
    std::sort(immobiles.begin(), immobiles.end());
    for (const auto &[quand, id] : immobiles) {
        if (en_file + en_noyau + besoin <= budget)
            break;
        if (Connexion *c = trouve(id))
            oublie(*c, true);
    }
    return en_file + en_noyau + besoin <= budget;
}

bool SocketsHttp::ferme(int16_t n)
{
    if (!existe(n))
        return false;
    if (d->instances[n].etat == etat_de(Etat::ecoute))
        d->contextes.erase(n);
    d->libere(d->instances[n]);
    d->instances[n].etat = etat_de(Etat::ferme);
    return true;
}

bool SocketsHttp::abandonne(int16_t n)
{
    if (!existe(n))
        return false;
    if (Connexion *c = d->trouve(d->instances[n].connexion))
        c->muette = true;  // nothing of it is worth a lingering close
    return ferme(n);
}

std::optional<int> SocketsHttp::etat(int16_t n) const
{
    if (!existe(n))
        return std::nullopt;
    return d->instances[n].etat;
}

bool SocketsHttp::octets_en_attente(int16_t n) const
{
    const Connexion *c = d->attachee(n);
    if (!c)
        return false;
    int nombre = 0;
    return !c->entree.isEmpty() || (::ioctl(c->fd, FIONREAD, &nombre) == 0 && nombre > 0);
}

bool SocketsHttp::envoi_en_cours(int16_t n) const
{
    const Connexion *c = d->attachee(n);
    return c && c->envoye < c->sortie.size();
}

uint64_t SocketsHttp::identite(int16_t n) const { return existe(n) ? d->instances[n].connexion : 0; }

QString SocketsHttp::adresse_pair(int16_t n) const
{
    // Kept on the instance while it carries the connection, also once that failed.
    if (!existe(n) || d->instances[n].connexion == 0)
        return {};
    // Read from what accept4 gave: no system call per request.
    in6_addr a6;
    std::memcpy(&a6, d->instances[n].pair.data(), sizeof a6);
    // An IPv4 peer reaching the listener of both families: its IPv4 address, written
    // here in dotted decimal (the common case of every request, without inet_ntop's
    // formatting).
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
        char16_t texte[15];
        int k = 0;
        for (int i = 12; i < 16; ++i) {
            const unsigned octet = a6.s6_addr[i];
            if (i > 12)
                texte[k++] = u'.';
            if (octet >= 100)
                texte[k++] = static_cast<char16_t>(u'0' + octet / 100);
            if (octet >= 10)
                texte[k++] = static_cast<char16_t>(u'0' + octet / 10 % 10);
            texte[k++] = static_cast<char16_t>(u'0' + octet % 10);
        }
        return QString(reinterpret_cast<const QChar *>(texte), k);
    }
    char texte[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &a6, texte, sizeof texte);
    return QString::fromLatin1(texte);
}

void SocketsHttp::traite()
{
    if (d->epfd < 0)
        return;
    epoll_event lot[lot_evenements];  // on the stack: nested calls each have their own
    int k = ::epoll_wait(d->epfd, lot, lot_evenements, 0);
    if (d->hote) {
        // The loop's own entries stay ready for its next pass: only ours are taken.
        int n = 0;
        for (int i = 0; i < k; ++i)
            if (!(lot[i].data.u64 & RepartiteurEpoll::marque_propre))
                lot[n++] = lot[i];
        k = n;
    }
    d->sur_lot(lot, k < 0 ? 0 : k);
}

void SocketsHttp::acheve_passe()
{
    d->suite_du_lot();
    if (!d->hote)
        return traite();
    // The pass delivered the ready entries: what they left due is raised.
    d->traite_differees();
    d->pompe_file();
}

void SocketsHttp::Impl::sur_lot(const epoll_event *lot, int k)
{
    const bool dehors = lot_courant == 0;
    lot_courant = ++lots;
    // After a nested pass, what its caller does next is a batch of its own.
    a_la_sortie fin{[this, dehors] { lot_courant = dehors ? 0 : ++lots; }};
    for (int i = 0; i < k; ++i)
        sur_evenement(lot[i].data.u64, lot[i].events);
    traite_differees();
    pompe_file();
    sert_poignees();
}

uint64_t SocketsHttp::lot() const { return d->lot_courant; }

int SocketsHttp::fermetures_en_cours() const { return d->lentes; }
