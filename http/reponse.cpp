#include "http/reponse.h"

#include "core/cede.h"
#include "core/connexions.h"
#include "core/serveur.h"
#include "platform/reseau/sockets.h"
#include "platform/texte/latin1.h"
#include "platform/texte/texte.h"

namespace {

// A body up to this size goes out in the header's buffer, in one send; a larger one
// (a file, a month's journal) is queued as it is, shared rather than copied.
constexpr qsizetype corps_joint_max = 64 * 1024;

} // namespace

const QByteArray &entete_octets(Serveur &s)
{
    EnteteEncode &e = s.entete_encode;
    if (!meme_texte(e.texte, s.entete_http)) {
        e.texte = s.entete_http;
        e.octets = vers_octets(s.entete_http);
    }
    return e.octets;
}

void ajoute_entete_avec(QByteArray &octets, const QByteArray &entete, QByteArrayView ligne)
{
    const qsizetype fin_statut = entete.indexOf("\r\n");
    if (fin_statut < 0) {
        octets.append(entete);
        return;
    }
    octets.append(entete.first(fin_statut + 2));
    octets.append(ligne);
    octets.append(entete.sliced(fin_statut + 2));
}

bool repond(Serveur &s, int16_t slot, const Reponse &r)
{
    const uint64_t identite = r.identite != 0 ? r.identite : s.HTTP_serveur->identite(slot);
    if (identite == 0 || s.HTTP_serveur->identite(slot) != identite)
        return false;
    // An answer whose bytes carry the header already goes out as it is, shared.
    const bool tel_quel = r.entete_compris && r.texte.isEmpty();
    const bool joint = tel_quel || r.octets.size() <= corps_joint_max;
    QByteArray tete;
    if (tel_quel) {
        tete = r.octets;
    } else if (r.entete_compris) {
        tete = vers_octets(r.texte);
    } else {
        const QByteArray &entete = entete_octets(s);
        tete.reserve(entete.size() + r.texte.size() + (joint ? r.octets.size() : 0));
        tete.append(entete);
        if (!r.texte.isEmpty())
            tete.append(vers_octets(r.texte));
    }
    if (joint && !tel_quel)
        tete.append(r.octets);
    // The answer is whole: the client sees its end as soon as it has left, while the
    // slot waits for the client's close or its own.
    SocketsHttp &sockets = *s.HTTP_serveur;
    if (joint ? !sockets.envoie_et_termine(slot, tete)
              : !sockets.envoie(slot, tete) || !sockets.envoie_et_termine(slot, r.octets))
        return false;
    bool fermee_par_pair = false;
    // An answer that has left whole waits for nothing: the close follows at once. One
    // still queued lets the loop run other handlers once before it.
    if (sockets.envoi_en_cours(slot)) {
        // The yield may see this connection go and a new one take the slot's number:
        // the close below is for `identite` only.
        debut_cession(s, identite);
        cede(s);
        fermee_par_pair = fin_cession(s);
    }
    // A peer that closed during the yield has ended its connection: nothing is left to
    // close, and nothing to log.
    if (fermee_par_pair)
        return true;
    if (r.fin == FinReponse::immediate)
        ferme_connexion_de(s, slot, identite);
    else
        fermeture_differee_de(s, slot, identite, 50);
    return true;
}
