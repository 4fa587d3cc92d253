// The socket array's TLS side: a session's reads and sends, its failure, and the
// rationing of handshakes (a few steps per pass of the loop, a cap on those under way).
#include "platform/reseau/sockets_interne.h"

#include <algorithm>
#include <cerrno>

// Reads decrypted bytes into the input buffer, the handshake first: 0, or
// echec_de_session when the session failed.
int SocketsHttp::Impl::lit_session(Connexion &c, bool sans_plafond)
{
    SSL *ssl = session(c);
    if (!ssl)
        return echec_de_session;
    c.tls_veut_ecrire = false;
    a_la_sortie faite{[&] {
        if (c.en_poignee && poignee_faite(ssl))
            fin_poignee(c);
    }};
    while (sans_plafond || c.entree.size() < plafond_entree) {
        int lus = 0;
        switch (lit_tls(ssl, tampon, sizeof tampon, &lus)) {
        case IssueTls::fait:
            c.entree.append(tampon, lus);
            c.arrivee_due = true;
            c.muette = false;
            continue;  // what the session holds decrypted is not seen by epoll: read it all
        case IssueTls::attend_lecture:
            return 0;
        case IssueTls::attend_ecriture:
            c.tls_veut_ecrire = true;
            return 0;
        case IssueTls::fin:
            c.fin_recue = true;
            return 0;
        case IssueTls::echec:
            return echec_de_session;
        }
    }
    c.suspendue = true;
    return 0;
}

// Sends what is queued through the TLS session: 0, or the errno of a failure.
int SocketsHttp::Impl::vide_session(Connexion &c)
{
    SSL *ssl = session(c);
    if (!ssl)
        return EPIPE;
    const qsizetype avant = c.envoye;
    int e = 0;
    while (c.envoye < c.sortie.size()) {
        int ecrits = 0;
        const qsizetype reste = c.sortie.size() - c.envoye;
        const IssueTls issue = ecrit_tls(ssl, c.sortie.constData() + c.envoye,
                                         static_cast<int>(std::min<qsizetype>(reste, 1 << 30)), &ecrits,
                                         c.fin_envoi && !c.ecriture_fermee);
        if (issue == IssueTls::fait) {
            c.envoye += ecrits;
            continue;
        }
        if (issue == IssueTls::echec || issue == IssueTls::fin)
            e = EPIPE;
        break;
    }
    return apres_envoi(c, avant, e);
}

void SocketsHttp::Impl::echoue_tls(Connexion &c)
{
    const QString raison = raison_tls();
    if (!ev.echec_tls)
        return echoue(c, ECONNABORTED);
    const int16_t n = c.instance;
    const bool annonce = !c.signalee;
    oublie(c);
    instances[n].etat = etat_de(Etat::erreur);
    if (annonce)
        ev.echec_tls(n, raison);
}

SSL *SocketsHttp::Impl::session(const Connexion &c) const
{
    const auto it = sessions.find(c.identite);
    return it == sessions.end() ? nullptr : it->second;
}

void SocketsHttp::Impl::sert_poignees()
{
    if (poignees_pretes.empty())
        return reprend_retenus();
    int etapes = 0;
    const auto debut = horloge::now();
    while (etapes < poignees_par_passe && !poignees_pretes.empty()
           && (etapes == 0 || horloge::now() - debut < duree_poignees_par_passe)) {
        const uint64_t id = poignees_pretes.front();
        poignees_pretes.pop_front();
        Connexion *c = trouve(id);
        if (!c || c->genre != Genre::client || !c->poignee_en_file)
            continue;
        c->poignee_en_file = false;
        ++etapes;
        sur_client(*c, EPOLLIN | (c->tls_veut_ecrire ? uint32_t{EPOLLOUT} : 0u));
    }
    if (poignees_pretes.empty())
        return reprend_retenus();
    // The steps left are not reported again meanwhile: they keep their place in the
    // queue, and epoll's batches stay for the others.
    for (const uint64_t id : poignees_pretes)
        if (Connexion *c = trouve(id); c && c->poignee_en_file)
            surveille(*c);
    if (!reveil.isActive())
        reveil.start(0);
}

void SocketsHttp::Impl::debut_poignee(Connexion &c)
{
    c.en_poignee = true;
    ++poignees;
    ordre_poignees.push_back(c.identite);
    while (poignees > poignees_max && !ordre_poignees.empty()) {
        const uint64_t id = ordre_poignees.front();
        ordre_poignees.pop_front();
        Connexion *k = trouve(id);
        if (!k || k->genre != Genre::client || !k->en_poignee || k == &c)
            continue;
        const int16_t n = k->instance;
        oublie(*k);
        instances[n].etat = etat_de(Etat::fermeture);
        poignees_rompues.emplace_back(n, id);
        if (!reveil.isActive())
            reveil.start(0);
    }
    // Finished and gone handshakes are dropped from the front as met; the rest now
    // and then.
    if (ordre_poignees.size() > 2 * std::size_t(poignees) + 64)
        std::erase_if(ordre_poignees, [this](uint64_t id) {
            const Connexion *k = trouve(id);
            return !k || !k->en_poignee;
        });
}

void SocketsHttp::Impl::fin_poignee(Connexion &c)
{
    c.en_poignee = false;
    --poignees;
}

void SocketsHttp::Impl::reprend_retenus()
{
    if (ecouteurs_retenus.empty())
        return;
    std::vector<uint64_t> lot;
    lot.swap(ecouteurs_retenus);
    for (const uint64_t id : lot)
        if (Connexion *l = trouve(id); l && l->genre == Genre::ecouteur && l->retenu) {
            l->retenu = false;
            surveille(*l);
        }
}
