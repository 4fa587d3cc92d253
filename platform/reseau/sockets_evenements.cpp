// The socket array's dispatch: what traite() does with each ready descriptor, and
// the re-entrant raising of the four events (the TLS side is sockets_tls.cpp).
#include "platform/reseau/sockets_interne.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool erreur_passagere(int e)
{
    // Failures of one waiting connection that accept4 passes on: take the next one.
    switch (e) {
    case EINTR: case ECONNABORTED: case EPROTO: case ENETDOWN: case ENOPROTOOPT:
    case EHOSTDOWN: case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

int erreur_en_cours(int fd)
{
    int e = 0;
    socklen_t lg = sizeof e;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &lg) < 0)
        return errno;
    return e;
}

} // namespace

Connexion *SocketsHttp::Impl::trouve(uint64_t id)
{
    const uint64_t place = id & masque_place;
    if (id == 0 || place >= connexions.size() || connexions[place].identite != id)
        return nullptr;
    return &connexions[place];
}

// The open client connection of instance n, or null.
Connexion *SocketsHttp::Impl::attachee(int16_t n)
{
    if (!existe(n) || instances[n].connexion == 0)
        return nullptr;
    Connexion *c = trouve(instances[n].connexion);
    return c && c->genre == Genre::client ? c : nullptr;
}

// Registers fd in the epoll set under a new identity; 0 when the set refuses it.
uint64_t SocketsHttp::Impl::ajoute(int fd, Genre genre, int16_t n)
{
    uint32_t place;
    if (!prend_place(place)) {
        errno = EMFILE;
        return 0;
    }
    // Never reused, and clear of the bit that the loop's dispatcher keeps for itself.
    const uint64_t id = (prochaine_identite++ << bits_place) | place;
    Connexion &c = connexions[place];
    c.identite = id;
    c.fd = fd;
    c.genre = genre;
    c.instance = n;
    c.interet = interet_voulu(c);
    epoll_event e{};
    e.events = c.interet;
    e.data.u64 = id;
    if (::epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &e) < 0) {
        const int erreur = errno;
        rend_place(place);
        errno = erreur;
        return 0;
    }
    return id;
}

bool SocketsHttp::Impl::prend_place(uint32_t &place)
{
    while (!places_libres.empty()) {
        std::pop_heap(places_libres.begin(), places_libres.end(), std::greater<>());
        place = places_libres.back();
        places_libres.pop_back();
        if (place < connexions.size())
            return true;
    }
    if (connexions.size() > masque_place)
        return false;
    place = static_cast<uint32_t>(connexions.size());
    connexions.emplace_back();
    return true;
}

void SocketsHttp::Impl::rend_place(uint32_t place)
{
    connexions[place] = Connexion{};
    places_libres.push_back(place);
    std::push_heap(places_libres.begin(), places_libres.end(), std::greater<>());
    constexpr std::size_t gardees = 64;
    while (connexions.size() > gardees && connexions.back().identite == 0)
        connexions.pop_back();
    // Stale places are dropped when the heap has grown well past the records.
    if (places_libres.size() > 2 * connexions.size() + gardees) {
        std::erase_if(places_libres, [this](uint32_t p) { return p >= connexions.size(); });
        std::make_heap(places_libres.begin(), places_libres.end(), std::greater<>());
        if (places_libres.capacity() > 4 * places_libres.size() + gardees)
            places_libres.shrink_to_fit();
    }
}

void SocketsHttp::Impl::surveille(Connexion &c)
{
    const uint32_t voulu = interet_voulu(c);
    if (c.hors_epoll || voulu == c.interet)
        return;
    epoll_event e{};
    e.events = voulu;
    e.data.u64 = c.identite;
    if (::epoll_ctl(epfd, EPOLL_CTL_MOD, c.fd, &e) == 0)
        c.interet = voulu;
}

// Closes the descriptor now and forgets the connection; stale events find nothing.
void SocketsHttp::Impl::oublie(Connexion &c, bool rompt)
{
    if (c.genre == Genre::fermeture_lente) {
        --lentes;
        fin_lente.annule(c.identite);
    }
    en_file -= c.sortie.size() - c.envoye;
    en_noyau -= c.noyau;
    if (c.en_poignee)
        fin_poignee(c);
    if (rompt) {
        const linger l{1, 0};
        ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    if (c.tls) {
        if (const auto it = sessions.find(c.identite); it != sessions.end()) {
            libere_tls(it->second);
            sessions.erase(it);
        }
    }
    ::close(c.fd);
    rend_place(static_cast<uint32_t>(c.identite & masque_place));
}

void SocketsHttp::Impl::sur_evenement(uint64_t id, uint32_t evenements)
{
    Connexion *c = trouve(id);
    if (!c)
        return;
    // A handshake step takes its turn after what else the pass holds (a failure is
    // taken at once: it costs no handshake work).
    if (c->en_poignee && !(evenements & (EPOLLERR | EPOLLHUP))) {
        if (!c->poignee_en_file) {
            c->poignee_en_file = true;
            poignees_pretes.push_back(id);
        }
        return;
    }
    c->poignee_en_file = false;
    switch (c->genre) {
    case Genre::ecouteur: sur_ecouteur(id); break;
    case Genre::client: sur_client(*c, evenements); break;
    case Genre::fermeture_lente: sur_lente(*c, evenements); break;
    }
}

void SocketsHttp::Impl::sur_ecouteur(uint64_t id)
{
    int liberes = 0;
    int acceptees = 0;
    // A TLS listener takes no more connections than the handshake steps of a pass, and
    // none while a pass's worth of steps wait: the others wait in the kernel's backlog,
    // in their order, rather than in handshakes that all move at once and slowly.
    int plafond = acceptations_par_passe;
    if (const Connexion *l = trouve(id); l && contextes.contains(l->instance))
        plafond = poignees_par_passe;
    for (;;) {
        Connexion *l = trouve(id);  // a handler may have closed it
        if (!l || l->genre != Genre::ecouteur || l->suspendue)
            return;
        if (plafond == poignees_par_passe && poignees_pretes.size() >= std::size_t(poignees_par_passe)) {
            l->retenu = true;
            surveille(*l);
            ecouteurs_retenus.push_back(id);
            return;
        }
        sockaddr_storage pair{};
        socklen_t longueur = sizeof pair;
        const int fd = ::accept4(l->fd, reinterpret_cast<sockaddr *>(&pair), &longueur, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int e = errno;
            if (e == EAGAIN || e == EWOULDBLOCK)
                return;
            if (erreur_passagere(e))
                continue;
            // Out of descriptors: the handler may close an idle connection to serve
            // this one (a few times in a row at most, should that free nothing); it
            // may also have closed the listener meanwhile.
            if ((e == EMFILE || e == ENFILE) && liberes < essais_descripteur && ev.manque_descripteur
                && ev.manque_descripteur()) {
                ++liberes;
                continue;
            }
            if (Connexion *k = trouve(id); k && k->genre == Genre::ecouteur)
                epuisement(*k, e);
            return;
        }
        epuisement_signale = false;
        liberes = 0;
        propose(l->instance, fd, adresse_acceptee(pair));
        // Inside a handler's yield one connection is taken per readiness: the listener
        // is drained from the top of the loop, where no request waits for its yield.
        // There, a batch at most: the connections taken get their turn before more are
        // taken, so that a flood of them cannot pile up unread (the listener stays
        // ready for the next pass).
        if (profondeur > 0 || ++acceptees >= plafond)
            return;
    }
}

// accept4 failed for want of descriptors or memory. With the spare descriptor given
// up, the waiting connections are taken and closed at once (the peers see an end);
// without it, the listener rests a moment. Either way nothing spins. The report is
// made while the spare is given up, so that its handler can still open a file.
void SocketsHttp::Impl::epuisement(Connexion &l, int e)
{
    bool vide_file = false;
    const bool libere_reserve = (e == EMFILE || e == ENFILE) && reserve >= 0;
    if (libere_reserve) {
        ::close(reserve);
        reserve = -1;
        int fd;
        while ((fd = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0)
            ::close(fd);
        vide_file = errno == EAGAIN || errno == EWOULDBLOCK;
    }
    if (!vide_file) {
        l.suspendue = true;
        surveille(l);
        ecouteurs_en_pause.push_back(l.identite);
        if (!reprise.isActive())
            reprise.start(pause_acceptation_ms);
    }
    if (!epuisement_signale) {
        epuisement_signale = true;
        if (ev.echec_acceptation)
            ev.echec_acceptation(QStringLiteral("accept4: ") + QString::fromLocal8Bit(std::strerror(e)));
    }
    if (libere_reserve)
        reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Offers a new connection to the handler; closes it when nobody took it.
void SocketsHttp::Impl::propose(int16_t n, int fd, const std::array<uint8_t, 16> &pair)
{
    const int32_t id = prochaine_attente;
    prochaine_attente = id == INT32_MAX ? 1 : id + 1;
    en_attente.push_back({id, fd, pair, n});
    a_la_sortie refuse{[&] {
        const auto it = std::find_if(en_attente.begin(), en_attente.end(),
                                     [id](const Attente &a) { return a.id == id; });
        if (it != en_attente.end()) {
            ::close(it->fd);
            en_attente.erase(it);
        }
    }};
    if (ev.demande_connexion)
        ev.demande_connexion(n, id);
}

void SocketsHttp::Impl::sur_client(Connexion &c, uint32_t evenements)
{
    const uint64_t id = c.identite;
    int e = c.erreur_differee;
    if (!e && (evenements & EPOLLERR))
        e = erreur_en_cours(c.fd);
    if (!e && (evenements & EPOLLOUT))
        e = vide(c);
    if (!e && ((evenements & (EPOLLIN | EPOLLHUP)) || (c.tls_veut_ecrire && (evenements & EPOLLOUT))))
        e = lit(c, evenements & EPOLLHUP);
    if (e == echec_de_session)
        return echoue_tls(c);
    if (e > 0)
        return echoue(c, e);
    const bool raccroche = evenements & EPOLLHUP;
    if (raccroche)
        c.fin_recue = true;
    // At the peer's end with nothing left to send, the handler of the end closes the
    // connection as a rule: the epoll set is brought in line only when it did not, so
    // that no change of it comes right before a close.
    const bool fin = c.fin_recue && c.envoye >= c.sortie.size();
    if (!fin)
        surveille(c);
    livre(id);
    if (!fin)
        return;
    Connexion *k = trouve(id);
    if (!k || k->genre != Genre::client)
        return;
    if (!raccroche)
        return surveille(*k);
    // Both directions are down: nothing more to read or send, and epoll would report
    // it again and again.
    ::epoll_ctl(epfd, EPOLL_CTL_DEL, k->fd, nullptr);
    k->hors_epoll = true;
}

// Reads what is waiting into the input buffer: 0, or the errno of a failure.
int SocketsHttp::Impl::lit(Connexion &c, bool sans_plafond)
{
    if (c.fin_recue || (c.suspendue && !sans_plafond))
        return 0;
    if (c.tls)
        return lit_session(c, sans_plafond);
    while (sans_plafond || c.entree.size() < plafond_entree) {
        const ssize_t r = ::read(c.fd, tampon, sizeof tampon);
        if (r > 0) {
            c.entree.append(tampon, r);
            c.arrivee_due = true;
            c.muette = false;
            if (r < taille_tampon)
                return 0;  // drained; level-triggered epoll reports any later bytes
            continue;
        }
        if (r == 0) {
            c.fin_recue = true;
            return 0;
        }
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
    }
    c.suspendue = true;
    return 0;
}

// Sends what is queued: 0, or the errno of a failure.
int SocketsHttp::Impl::vide(Connexion &c)
{
    if (c.tls)
        return vide_session(c);
    const qsizetype avant = c.envoye;
    int e = 0;
    // When the end of the stream follows these bytes, the kernel holds their last
    // segment for the shutdown below, which sends it with the end mark.
    const int drapeaux = MSG_NOSIGNAL | (c.fin_envoi && !c.ecriture_fermee ? MSG_MORE : 0);
    while (c.envoye < c.sortie.size()) {
        const ssize_t r = ::send(c.fd, c.sortie.constData() + c.envoye,
                                 static_cast<size_t>(c.sortie.size() - c.envoye), drapeaux);
        if (r >= 0) {
            c.envoye += r;
            continue;
        }
        if (errno == EINTR)
            continue;
        e = errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
        break;
    }
    return apres_envoi(c, avant, e);
}

int SocketsHttp::Impl::apres_envoi(Connexion &c, qsizetype avant, int e)
{
    if (c.envoye != avant) {
        // The bytes the kernel took are still counted, as its send queue's, until a
        // look at that queue shows them gone.
        en_file -= c.envoye - avant;
        c.noyau += c.envoye - avant;
        c.noyau_vu = false;
        en_noyau += c.envoye - avant;
        c.progres = horloge::now();
    }
    if (e != 0 || c.envoye < c.sortie.size())
        return e;
    c.sortie = QByteArray();
    c.envoye = 0;
    if (c.fin_envoi)
        ferme_ecriture(c);  // the whole answer has left: the peer sees the end of the stream now
    return 0;
}

void SocketsHttp::Impl::ferme_ecriture(Connexion &c)
{
    if (c.ecriture_fermee)
        return;
    // Inside TLS the end of the answer is close_notify, then the end of TCP.
    if (c.tls)
        if (SSL *ssl = session(c))
            ferme_tls(ssl);
    ::shutdown(c.fd, SHUT_WR);
    c.ecriture_fermee = true;
}

// Raises what is due on connection id: arrivee for bytes not yet announced (never two
// at once for one connection, never more than profondeur_max on the stack), then
// fermeture once the peer's end is seen and every byte was announced.
void SocketsHttp::Impl::livre(uint64_t id)
{
    for (;;) {
        Connexion *c = trouve(id);
        if (!c || c->genre != Genre::client || c->signalee)
            return;
        if (!c->arrivee_due || c->entree.isEmpty()) {
            c->arrivee_due = false;
            if (c->fin_recue) {
                c->signalee = true;
                instances[c->instance].etat = etat_de(Etat::fermeture);
                if (ev.fermeture)
                    ev.fermeture(c->instance);
            }
            return;
        }
        if (c->en_arrivee)
            return;  // raised again when that handler returns
        if (profondeur >= profondeur_max) {
            if (!c->en_file)
                file_arrivees.push_back(id);
            c->en_file = true;
            return;
        }
        c->arrivee_due = false;
        c->en_arrivee = true;
        ++profondeur;
        {
            a_la_sortie retour{[this, id] {
                --profondeur;
                if (Connexion *k = trouve(id))
                    k->en_arrivee = false;
            }};
            if (ev.arrivee)
                ev.arrivee(c->instance, static_cast<int32_t>(c->entree.size()));
        }
        pompe_file();
    }
}

// Delivers the arrivals that waited for the nesting depth to drop. One pump at a time:
// a handler that returns inside a pump leaves the next arrival to that pump's loop, so
// a queue that never empties under load cannot deepen the stack.
void SocketsHttp::Impl::pompe_file()
{
    if (pompe_en_cours)
        return;
    pompe_en_cours = true;
    a_la_sortie fin{[this] { pompe_en_cours = false; }};
    while (profondeur < profondeur_max && !file_arrivees.empty()) {
        const uint64_t id = file_arrivees.front();
        file_arrivees.pop_front();
        if (Connexion *c = trouve(id)) {
            c->en_file = false;
            livre(id);
        }
    }
}

// The connection failed: closed at once, the instance shows 9 and erreur is raised
// unless an end was already reported.
void SocketsHttp::Impl::echoue(Connexion &c, int e)
{
    const int16_t n = c.instance;
    const bool annonce = !c.signalee;
    oublie(c);
    instances[n].etat = etat_de(Etat::erreur);
    if (!annonce || !ev.erreur)
        return;
    if (e == ECONNRESET || e == EPIPE)
        ev.erreur(n, 10054, QStringLiteral("The connection is reset by remote side"));
    else
        ev.erreur(n, 10053, QStringLiteral("Connection is aborted due to timeout or other failure"));
}

// A send inside envoie() failed: the event is raised from traite(), not from the call.
void SocketsHttp::Impl::differe_erreur(Connexion &c, int e)
{
    c.erreur_differee = e;
    erreurs_differees.push_back(c.identite);
    if (!reveil.isActive())
        reveil.start(0);
}

void SocketsHttp::Impl::traite_differees()
{
    if (!poignees_rompues.empty()) {
        // The oldest handshakes closed past the bound end as a silent connection: the
        // end of the peer, with nothing received.
        std::vector<std::pair<int16_t, uint64_t>> lot;
        lot.swap(poignees_rompues);
        for (const auto &[n, id] : lot)
            if (existe(n) && instances[n].connexion == id && ev.fermeture)
                ev.fermeture(n);
    }
    if (!relances.empty()) {
        std::vector<uint64_t> lot;
        lot.swap(relances);
        for (const uint64_t id : lot)
            if (Connexion *c = trouve(id); c && c->genre == Genre::client && !c->suspendue)
                sur_client(*c, EPOLLIN);
    }
    if (erreurs_differees.empty())
        return;
    std::vector<uint64_t> lot;
    lot.swap(erreurs_differees);
    for (const uint64_t id : lot) {
        Connexion *c = trouve(id);
        if (!c || !c->erreur_differee)
            continue;
        if (c->genre == Genre::client)
            echoue(*c, c->erreur_differee);
        else
            oublie(*c);
    }
}

void SocketsHttp::Impl::reprend_ecouteurs()
{
    std::vector<uint64_t> lot;
    lot.swap(ecouteurs_en_pause);
    for (const uint64_t id : lot)
        if (Connexion *l = trouve(id); l && l->genre == Genre::ecouteur) {
            l->suspendue = false;
            surveille(*l);
        }
}

void SocketsHttp::Impl::compte_noyau(Connexion &c, qsizetype octets, horloge::time_point depuis)
{
    // Less than the last look saw: the reader took some since then (less than the bytes
    // handed over since tells nothing: the peer's kernel may have taken them while its
    // reader sleeps).
    if (c.noyau_vu && octets < c.noyau)
        c.progres = std::max(c.progres, depuis);
    en_noyau += octets - c.noyau;
    c.noyau = octets;
    c.noyau_vu = true;
}

void SocketsHttp::Impl::releve_noyaux()
{
    const auto maintenant = horloge::now();
    if (maintenant - dernier_releve < releve_noyaux_min)
        return;
    // A queue that shrank since the last look was read from some time after it: its
    // progress is dated then, not now, so that the trickle a window probe lets through
    // does not make a sleeping reader look awake.
    const auto precedent = dernier_releve;
    dernier_releve = maintenant;
    connexions.pour_chacun([this, precedent](Connexion &k) {
        int octets = 0;
        if (k.identite != 0 && k.noyau > 0 && ::ioctl(k.fd, SIOCOUTQ, &octets) == 0)
            compte_noyau(k, octets, precedent);
    });
}
