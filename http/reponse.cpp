#include "http/reponse.h"

#include "core/cede.h"
#include "core/connexions.h"
#include "core/serveur.h"
#include "platform/latin1.h"

namespace {

// A body up to this size goes out in the header's buffer, in one send; a larger one
// (a file, a month's journal) is queued as it is, shared rather than copied.
constexpr qsizetype corps_joint_max = 64 * 1024;

} // namespace

bool repond(Serveur &s, int16_t slot, const Reponse &r)
{
    const uint64_t identite = r.identite != 0 ? r.identite : s.HTTP_serveur->identite(slot);
    if (identite == 0 || s.HTTP_serveur->identite(slot) != identite)
        return false;
    const bool joint = r.octets.size() <= corps_joint_max;
    QByteArray tete;
    if (r.texte.isEmpty()) {
        tete.reserve(s.entete_http.size() + (joint ? r.octets.size() : 0));
        tete.append(vers_octets(s.entete_http));
    } else {
        tete = vers_octets(r.entete_compris ? r.texte : s.entete_http + r.texte);
    }
    if (joint)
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
