// Soak client for a Torvane copy on loopback: a bounded mix of every route at a fixed concurrency while
// thousands of other clients hold answered connections open. Checks every answer byte for byte, the error
// log entry by entry, both journals and the launched command's output, and samples the server's memory.
//
// Lanes: concurrency - 1 parallel lanes send the kinds that leave the access code alone; one sequential lane
// (1 % of the connections) asks for the command page and submits its form (right or wrong), so that the one
// outstanding code is always its own. Held clients each take the file, see the end of its body at once, keep
// their side open past the server's delayed close (as a browser that keeps them does) and close it then; they
// are opened again until the load ends. Prints one line of key=value pairs ending in result=PASS
// or result=FAIL, and exits 1 on FAIL.
#include "soak.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr usage_client ce_client = {
    .nom = "soak",
    .lignes =
        "usage: soak --port P --pid PID --folder DIR [--connections N] [--concurrency C]\n"
        "            [--hold H] [--sources K] [--time-limit S] [--settle S] [--formula F] [--site S]\n"
        "            [--command NAME] [--command-output FILE] [--file NAME]\n",
    .sur_valeur_fausse = true,
};

[[noreturn]] void usage(const std::string &message)
{
    usage_et_sortie(ce_client, message.c_str());
}

options analyse(int argc, char **argv)
{
    options o;
    lit_options(ce_client, argc, argv, [&o](const std::string &a, auto valeur) {
        const char *v = valeur();
        if (a == "--port") o.port = static_cast<int>(nombre_option(ce_client, v, 1, 65535, a));
        else if (a == "--pid") o.pid = nombre_option(ce_client, v, 1, INT_MAX, a);
        else if (a == "--folder") o.dossier = v;
        else if (a == "--connections") o.connexions = nombre_option(ce_client, v, 2, 100000000, a);
        else if (a == "--concurrency") o.concurrence = static_cast<int>(nombre_option(ce_client, v, 2, 10000, a));
        else if (a == "--hold") o.tenues = nombre_option(ce_client, v, 0, 100000, a);
        else if (a == "--sources") o.sources = static_cast<int>(nombre_option(ce_client, v, 1, 250, a));
        else if (a == "--time-limit") o.duree_max = static_cast<double>(nombre_option(ce_client, v, 20, 600, a));
        else if (a == "--settle") o.repos = static_cast<double>(nombre_option(ce_client, v, 0, 60, a));
        else if (a == "--formula") o.formule = v;
        else if (a == "--site") o.site = v;
        else if (a == "--command") o.commande = v;
        else if (a == "--command-output") o.sortie_commande = v;
        else if (a == "--file") o.fichier = v;
        else usage("unknown option " + a);
    });
    if (!o.port || !o.pid || o.dossier.empty())
        usage("--port, --pid and --folder are required");
    if (o.commande.find_first_of("&<>\"") != std::string::npos)
        usage("the command name must need no HTML escaping");
    char reel[PATH_MAX];
    if (!realpath(o.dossier.c_str(), reel))
        usage("no folder " + o.dossier);
    o.dossier = std::string(reel) + "/";
    return o;
}

constexpr uint64_t seconde = 1000000000u;

enum class etat : uint8_t { libre, connexion, envoi, lecture, tenue };
enum class issue : uint8_t { juste, fausse, perdue };

struct connexion {
    etat e = etat::libre;
    genre g = fichier;
    uint8_t variante = 0;
    char code[6] = {};
    const std::string *requete = nullptr;
    size_t envoye = 0, recu = 0;
    std::string tampon;  // the journal page, read to the server's close
    uint64_t debut = 0, t_reponse = 0;
    bool fin_vue = false;  // a held connection saw the end of its answer
};

enum class phase : uint8_t { demarrage, charge, depart, repos };

struct soak {
    options o;
    espece especes[nb_genres];
    reponses r;
    sockaddr_in cible{};
    int ep = -1;
    std::vector<connexion> table;
    std::vector<genre> cycle;          // the parallel lanes' mix, in a fixed shuffled order
    size_t rang_cycle = 0;
    long reste = 0, reste_voie = 0;    // connections left to the parallel lanes and to the sequential one
    long en_vol = 0, tenues_en_vol = 0, tenues_ouvertes = 0, tenues_pic = 0, tenues_lancees = 0;
    long tenues_closes_client = 0, tenues_expirees = 0, erreurs_connexion = 0;
    double vie_min = 1e9, vie_max = 0;
    long tenues_courtes = 0;           // held connections whose answer's end came late (over 1 s)
    unsigned source = 0;
    // The sequential lane: asks for the page, then submits.
    int voie_fd = -1;
    long cycles = 0;
    std::string soumission;
    phase ph = phase::demarrage;
    uint64_t debut = 0, echeance = 0, debut_charge = 0, fin_charge = 0, depart = 0, journal_vu_depuis = 0;
    uint64_t fin_paralleles = 0;       // when the parallel lanes had sent their share
    bool journal_pret = false, hors_delai = false;
    long rss_avant = -1, rss_pic = -1, rss_apres = -1, anon_avant = -1, anon_pic = -1, anon_apres = -1;
    uint64_t prochain_releve = 0;
};

void surveille(soak &s, int fd, uint32_t ev, int op)
{
    surveille_fd(s.ep, fd, ev, op);
}

void ferme_fd(soak &s, int fd)
{
    epoll_ctl(s.ep, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    s.table[static_cast<size_t>(fd)] = connexion{};
}

void voie_suivante(soak &s, const connexion &k, issue i);

// The end of one request: counted, then the connection is held, handed to the lane, or closed.
void termine(soak &s, int fd, issue i)
{
    connexion &k = s.table[static_cast<size_t>(fd)];
    espece &e = s.especes[k.g];
    (i == issue::juste ? e.justes : i == issue::fausse ? e.fausses : e.perdues) += 1;
    if (k.g == tenue) {
        --s.tenues_en_vol;
        if (i == issue::juste) {
            k.e = etat::tenue;
            k.t_reponse = maintenant_ns();
            s.tenues_pic = std::max(s.tenues_pic, ++s.tenues_ouvertes);
            return;
        }
    } else if (fd == s.voie_fd) {
        const connexion copie = k;
        ferme_fd(s, fd);
        s.voie_fd = -1;
        return voie_suivante(s, copie, i);
    } else {
        --s.en_vol;
    }
    ferme_fd(s, fd);
}

// Opens one connection of kind g with that request (the lane's own when `voie`); false when no socket was
// left, the failure then counted and passed on like any other.
bool ouvre(soak &s, genre g, const std::string *requete, uint8_t variante, bool voie = false)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || fd >= static_cast<int>(s.table.size())) {
        if (fd >= 0) close(fd);
        ++s.erreurs_connexion;
        ++s.especes[g].perdues;
        if (g == tenue) --s.tenues_en_vol;
        else if (!voie) --s.en_vol;
        else {
            connexion rien;
            rien.g = g;
            voie_suivante(s, rien, issue::perdue);
        }
        return false;
    }
    connexion &k = s.table[static_cast<size_t>(fd)];
    k = connexion{};
    k.e = etat::connexion;
    k.g = g;
    k.requete = requete;
    k.variante = variante;
    k.debut = maintenant_ns();
    if (voie)
        s.voie_fd = fd;
    int un = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &un, sizeof un);
    surveille(s, fd, EPOLLOUT, EPOLL_CTL_ADD);
    // The lane's page and its submission come from one address, whose code it is.
    if (!lie_source(fd, voie ? 0 : s.source++, s.o.sources)
        || (connect(fd, reinterpret_cast<sockaddr *>(&s.cible), sizeof s.cible) < 0 && errno != EINPROGRESS)) {
        ++s.erreurs_connexion;
        termine(s, fd, issue::perdue);
    }
    return true;
}

void lance_parallele(soak &s)
{
    const genre g = s.cycle[s.rang_cycle++ % s.cycle.size()];
    espece &e = s.especes[g];
    const auto v = static_cast<uint8_t>(e.prochaine++ % static_cast<long>(e.requetes.size()));
    --s.reste;
    ++s.en_vol;
    ouvre(s, g, &e.requetes[v], v);
}

// The lane's submission after a command page that carried `code`: the kind follows the cycle number.
void soumet(soak &s, const char code[6])
{
    static const genre suite[] = {juste, juste, juste, faux_code, juste, appareil_inconnu, juste, hors_plage};
    const genre g = suite[s.cycles % 8];
    const long v = valeur_formule(s.o.formule, code);
    const std::string appareil = g == appareil_inconnu ? "inconnu_soak.bat" : s.o.commande;
    // A wrong answer below zero is never the answer of an earlier accepted form either,
    // which the server would take for that form sent again.
    const std::string reponse = g == faux_code ? std::to_string(-1 - v) : g == hors_plage ? "40000" : std::to_string(v);
    const std::string corps = "Device=" + appareil + "&Code=" + reponse;
    const std::string hote = "127.0.0.1:" + std::to_string(s.o.port);
    s.soumission = "POST /domotique.htm HTTP/1.1\r\nHost: " + hote + "\r\nReferer: http://" + hote
                   + "/domotique.htm\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                   + std::to_string(corps.size()) + "\r\n\r\n" + corps;
    ouvre(s, g, &s.soumission, 0, true);
}

void voie_suivante(soak &s, const connexion &k, issue i)
{
    if (k.g != page_commande) {
        ++s.cycles;
        return;
    }
    if (i == issue::juste)
        return soumet(s, k.code);
    ++s.reste;  // no code to answer: the submission is not made, a parallel lane takes its turn
    ++s.cycles;
}

void lance_voie(soak &s)
{
    s.reste_voie -= 2;
    espece &e = s.especes[page_commande];
    ouvre(s, page_commande, &e.requetes[0], 0, true);
}

void envoie(soak &s, int fd)
{
    connexion &k = s.table[static_cast<size_t>(fd)];
    while (k.envoye < k.requete->size()) {
        const ssize_t n = send(fd, k.requete->data() + k.envoye, k.requete->size() - k.envoye, MSG_NOSIGNAL);
        if (n > 0) {
            k.envoye += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            k.e = etat::envoi;
            return surveille(s, fd, EPOLLOUT, EPOLL_CTL_MOD);
        } else if (!(n < 0 && errno == EINTR)) {
            return termine(s, fd, issue::perdue);
        }
    }
    espece &e = s.especes[k.g];
    ++e.envoyees;
    ++e.par_variante[k.variante];
    k.e = etat::lecture;
    surveille(s, fd, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_MOD);
}

void connecte(soak &s, int fd)
{
    int err = 0;
    socklen_t lg = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &lg) < 0 || err != 0) {
        ++s.erreurs_connexion;
        return termine(s, fd, issue::perdue);
    }
    envoie(s, fd);
}

// Checks arriving bytes against the expected answer; true when they still agree.
bool compare(connexion &k, const attendu &a, const char *b, size_t n)
{
    if (a.f == forme::rien)
        return false;
    if (a.f == forme::journal) {
        k.tampon.append(b, n);
        return true;
    }
    if (k.recu + n > a.octets.size())
        return false;
    for (size_t i = 0; i < n; ++i) {
        const size_t o = k.recu + i;
        if (a.f == forme::avec_code && o >= a.pos_code && o < a.pos_code + 6) {
            if (b[i] < '1' || b[i] > '9')
                return false;
            k.code[o - a.pos_code] = b[i];
        } else if (b[i] != a.octets[o]) {
            return false;
        }
    }
    return true;
}

bool journal_conforme(const connexion &k, const attendu &a)
{
    const std::string &t = k.tampon;
    return t.size() >= a.octets.size() + 4 + a.fin.size() && t.compare(0, a.octets.size(), a.octets) == 0
           && t.compare(a.octets.size(), 4, "<br>") == 0
           && t.compare(t.size() - a.fin.size(), a.fin.size(), a.fin) == 0;
}

void lit(soak &s, int fd)
{
    static char b[65536];
    connexion &k = s.table[static_cast<size_t>(fd)];
    const attendu &a = *s.especes[k.g].reponse;
    for (;;) {
        const ssize_t n = recv(fd, b, sizeof b, 0);
        if (n > 0) {
            if (!compare(k, a, b, static_cast<size_t>(n)))
                return termine(s, fd, issue::fausse);
            k.recu += static_cast<size_t>(n);
            if ((a.f == forme::exacte || a.f == forme::avec_code) && k.recu == a.octets.size())
                return termine(s, fd, issue::juste);
        } else if (n == 0) {
            if (a.f == forme::journal)
                return termine(s, fd, journal_conforme(k, a) ? issue::juste : issue::fausse);
            if (a.f == forme::rien || (a.f == forme::puis_fin && k.recu == a.octets.size()))
                return termine(s, fd, issue::juste);
            return termine(s, fd, k.recu == 0 ? issue::perdue : issue::fausse);
        } else if (errno == EAGAIN) {
            return;
        } else if (errno != EINTR) {
            return termine(s, fd, issue::perdue);
        }
    }
}

// How long a held client keeps its side open after its answer: past the server's 12.5 s delayed close.
constexpr uint64_t duree_tenue = 13 * seconde;

// A held connection became readable: the end of its answer (then it is held on, no longer watched), a reset,
// or bytes it should not get.
void sur_tenue(soak &s, int fd)
{
    char b[512];
    const ssize_t n = recv(fd, b, sizeof b, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    connexion &k = s.table[static_cast<size_t>(fd)];
    espece &e = s.especes[tenue];
    if (n > 0) {
        ++e.fausses;
        --e.justes;
    } else if (n < 0) {
        ++e.perdues;
        --e.justes;
    } else {
        const double fin = static_cast<double>(maintenant_ns() - k.t_reponse) / 1e9;
        if (fin > 1.0)
            ++s.tenues_courtes;
        k.fin_vue = true;
        epoll_ctl(s.ep, EPOLL_CTL_DEL, fd, nullptr);
        return;
    }
    --s.tenues_ouvertes;
    ferme_fd(s, fd);
}

// Held clients that have kept their side open long enough close it, to be opened again.
void lache_tenues(soak &s, uint64_t t)
{
    for (size_t fd = 0; fd < s.table.size(); ++fd) {
        const connexion &k = s.table[fd];
        if (k.e != etat::tenue || t - k.t_reponse < duree_tenue)
            continue;
        if (!k.fin_vue)
            ++s.tenues_courtes;  // the end of its answer never came
        const double vie = static_cast<double>(t - k.t_reponse) / 1e9;
        s.vie_min = std::min(s.vie_min, vie);
        s.vie_max = std::max(s.vie_max, vie);
        ++s.tenues_expirees;
        --s.tenues_ouvertes;
        ferme_fd(s, static_cast<int>(fd));
    }
}

void sur_evenement(soak &s, int fd, uint32_t ev)
{
    switch (s.table[static_cast<size_t>(fd)].e) {
    case etat::connexion: connecte(s, fd); break;
    case etat::envoi: (ev & (EPOLLERR | EPOLLHUP)) ? termine(s, fd, issue::perdue) : envoie(s, fd); break;
    case etat::lecture: lit(s, fd); break;
    case etat::tenue: sur_tenue(s, fd); break;
    case etat::libre: break;
    }
}

// Requests that got nothing for 20 s are lost (the longest legitimate wait is the 12.5 s delayed close).
void expire(soak &s, uint64_t t)
{
    for (size_t fd = 0; fd < s.table.size(); ++fd) {
        const connexion &k = s.table[fd];
        if (k.e != etat::libre && k.e != etat::tenue && t - k.debut > 20 * seconde)
            termine(s, static_cast<int>(fd), issue::perdue);
    }
}

void releve_memoire(soak &s, uint64_t t)
{
    if (t < s.prochain_releve)
        return;
    s.prochain_releve = t + seconde / 10;
    s.rss_pic = std::max(s.rss_pic, lit_statut_kb(s.o.pid, "VmRSS:"));
    s.anon_pic = std::max(s.anon_pic, lit_statut_kb(s.o.pid, "RssAnon:"));
}

void ferme_tenues(soak &s)
{
    for (size_t fd = 0; fd < s.table.size(); ++fd)
        if (s.table[fd].e == etat::tenue) {
            ferme_fd(s, static_cast<int>(fd));
            --s.tenues_ouvertes;
            ++s.tenues_closes_client;
        }
}

// Moves the run from phase to phase; false once it is over.
bool avance(soak &s, uint64_t t)
{
    espece &te = s.especes[tenue];
    const bool voie_libre = s.voie_fd < 0;
    if (s.ph == phase::charge && s.reste <= 0 && s.en_vol == 0 && !s.fin_paralleles)
        s.fin_paralleles = t;
    if (s.ph == phase::demarrage) {
        if (!s.journal_pret && s.cycles > 0) {
            const std::string nom = s.o.dossier + "journal_" + mois_courant() + ".htm";
            if (!s.journal_vu_depuis) s.journal_vu_depuis = t;
            s.journal_pret = access(nom.c_str(), F_OK) == 0 || t - s.journal_vu_depuis > 10 * seconde;
        }
        if (s.tenues_lancees >= s.o.tenues && s.tenues_en_vol == 0 && s.journal_pret && voie_libre) {
            s.ph = phase::charge;
            s.debut_charge = t;
        }
    } else if (s.ph == phase::charge && s.reste <= 0 && s.en_vol == 0 && voie_libre && s.reste_voie < 2) {
        s.ph = phase::depart;
        s.fin_charge = t;
    } else if (s.ph == phase::depart && s.tenues_en_vol == 0) {
        ferme_tenues(s);
        s.ph = phase::repos;
        s.depart = t;
    } else if (s.ph == phase::repos && t >= s.depart + static_cast<uint64_t>(s.o.repos * 1e9)) {
        return false;
    }
    // Held clients: the first ones while starting, then again whenever one expires, until the load ends.
    const bool tenir = s.ph == phase::charge || (s.ph == phase::demarrage && s.tenues_lancees < s.o.tenues);
    while (tenir && s.tenues_ouvertes + s.tenues_en_vol < s.o.tenues && s.tenues_en_vol < 200) {
        ++s.tenues_lancees;
        ++s.tenues_en_vol;
        if (!ouvre(s, tenue, &te.requetes[0], 0))
            break;
    }
    if (voie_libre && s.reste_voie >= 2 && (s.ph == phase::charge || (s.ph == phase::demarrage && s.cycles == 0)))
        lance_voie(s);
    while (s.ph == phase::charge && s.en_vol < s.o.concurrence - 1 && s.reste > 0)
        lance_parallele(s);
    return true;
}

// Runs the phases to their end, the deadline or the server's death; whatever is still open then is lost.
void boucle(soak &s)
{
    epoll_event evs[1024];
    uint64_t prochain_tri = 0;
    for (;;) {
        const uint64_t t = maintenant_ns();
        releve_memoire(s, t);
        if (t >= s.echeance) {
            s.hors_delai = true;
            break;
        }
        if (t >= prochain_tri) {
            if (!processus_vivant(s.o.pid))
                break;
            expire(s, t);
            lache_tenues(s, t);
            prochain_tri = t + seconde;
        }
        if (!avance(s, t))
            break;
        const int n = epoll_wait(s.ep, evs, 1024, 50);
        for (int i = 0; i < n; ++i)
            sur_evenement(s, evs[i].data.fd, evs[i].events);
    }
    if (s.ph == phase::charge || s.debut_charge == 0)
        s.fin_charge = maintenant_ns();
    if (s.debut_charge == 0)
        s.debut_charge = s.fin_charge;
    for (size_t fd = 0; fd < s.table.size(); ++fd)
        if (s.table[fd].e != etat::libre) {
            if (s.table[fd].e != etat::tenue)
                ++s.especes[s.table[fd].g].perdues;
            ferme_fd(s, static_cast<int>(fd));
        }
}

const char *verdict(bool b) { return b ? "PASS" : "FAIL"; }

int rapporte(soak &s)
{
    const totaux t = additionne(s.especes);
    const bilan_log b = lit_log(s.o.dossier);
    bool log_bon = b.inattendues == 0 && b.chemins == t.chemins;
    std::string log_detail;
    for (int c = 1; c < nb_categories; ++c) {
        log_bon = log_bon && b.par_categorie[c] == t.attendues[c];
        log_detail += std::string(" log_") + noms_categories[c] + "=" + std::to_string(b.par_categorie[c]) + "/"
                      + std::to_string(t.attendues[c]);
    }
    // The launched command appends one line per accepted submission; wait a moment for the last ones.
    const long acceptees = s.especes[juste].envoyees;
    const long refusees = s.especes[faux_code].envoyees + s.especes[appareil_inconnu].envoyees;
    const std::string sortie = s.o.dossier + "actions/" + s.o.sortie_commande;
    // Each launch's end entry follows once its command has ended.
    bilan_journaux j = lit_journaux(s.o.dossier);
    for (int i = 0; i < 50 && (compte_lignes(sortie) < acceptees || j.fins < acceptees); ++i) {
        usleep(100000);
        j = lit_journaux(s.o.dossier);
    }
    const long lancees = compte_lignes(sortie);
    const bool journaux_bons = lancees == acceptees && j.ok == acceptees && j.nok == refusees && j.fins == acceptees
                               && j.autres == 0 && j.lignes_htm == j.ok + j.nok + j.fins;
    const bool vivant = processus_vivant(s.o.pid);
    const double ratio = s.rss_avant > 0 ? static_cast<double>(s.rss_apres) / static_cast<double>(s.rss_avant) : 0;
    const bool rss_bon = s.rss_apres > 0 && ratio <= 1.10;
    const bool bon = !s.hors_delai && t.fausses == 0 && t.perdues == 0 && s.tenues_courtes == 0 && log_bon
                     && journaux_bons && vivant && rss_bon;
    const double duree = static_cast<double>(s.fin_charge - s.debut_charge) / 1e9;
    std::printf("soak connections=%ld sent=%ld ok=%ld wrong=%ld lost=%ld connect_errors=%ld timed_out=%d"
                " load_s=%.2f rate=%.0f concurrency=%d held_target=%ld held_peak=%ld held_fetches=%ld"
                " held_expired=%ld held_closed_by_client=%ld held_end_late=%ld held_life_min_s=%.2f"
                " held_life_max_s=%.2f lane_alone_s=%.2f%s%s log_close_pairs=%ld log_unexpected=%ld log=%s",
                s.o.connexions, t.envoyees, t.justes, t.fausses, t.perdues, s.erreurs_connexion, s.hors_delai,
                duree, duree > 0 ? static_cast<double>(t.envoyees) / duree : 0, s.o.concurrence, s.o.tenues,
                s.tenues_pic, s.especes[tenue].envoyees, s.tenues_expirees, s.tenues_closes_client,
                s.tenues_courtes, s.tenues_expirees ? s.vie_min : 0, s.vie_max,
                s.fin_paralleles && s.fin_charge > s.fin_paralleles
                    ? static_cast<double>(s.fin_charge - s.fin_paralleles) / 1e9 : 0,
                t.detail.c_str(),
                log_detail.c_str(), b.paires_fermeture, b.inattendues, verdict(log_bon));
    std::printf(" accepted=%ld command_lines=%ld journal_ok=%ld journal_nok=%ld journal_ends=%ld journal_other=%ld"
                " journal_htm_lines=%ld journals=%s rss_before_kb=%ld rss_peak_kb=%ld rss_after_kb=%ld"
                " rss_after_ratio=%.3f anon_before_kb=%ld anon_peak_kb=%ld anon_after_kb=%ld rss=%s"
                " server_alive=%d result=%s\n",
                acceptees, lancees, j.ok, j.nok, j.fins, j.autres, j.lignes_htm, verdict(journaux_bons), s.rss_avant,
                s.rss_pic, s.rss_apres, ratio, s.anon_avant, s.anon_pic, s.anon_apres, verdict(rss_bon), vivant,
                verdict(bon));
    if (b.inattendues)
        std::fprintf(stderr, "soak: first unexpected error-log entry: %s\n", b.exemple.c_str());
    if (b.chemins != t.chemins)
        std::fprintf(stderr, "soak: the missing-file entries name other paths than the requests\n");
    return bon ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    soak s;
    s.o = analyse(argc, argv);
    std::string raison;
    if (!prepare_reponses(s.o, s.r, raison))
        usage(raison);
    prepare_especes(s.o, s.r, s.especes, s.cycle);
    s.reste_voie = std::max(2L, s.o.connexions / 100) & ~1L;  // 1 % for the sequential lane
    s.reste = s.o.connexions - s.reste_voie;
    s.table.resize(static_cast<size_t>(s.o.tenues + s.o.concurrence + 512));
    s.cible.sin_family = AF_INET;
    s.cible.sin_port = htons(static_cast<uint16_t>(s.o.port));
    s.cible.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    s.ep = epoll_create1(EPOLL_CLOEXEC);
    s.rss_avant = s.rss_pic = lit_statut_kb(s.o.pid, "VmRSS:");
    s.anon_avant = s.anon_pic = lit_statut_kb(s.o.pid, "RssAnon:");
    s.debut = maintenant_ns();
    s.echeance = s.debut + static_cast<uint64_t>(s.o.duree_max * 1e9);
    boucle(s);
    s.rss_apres = lit_statut_kb(s.o.pid, "VmRSS:");
    s.anon_apres = lit_statut_kb(s.o.pid, "RssAnon:");
    close(s.ep);
    return rapporte(s);
}
