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
    QByteArray tete = vers_octets(r.texte.isEmpty() ? s.entete_http : s.entete_http + r.texte);
    if (joint)
        tete.append(r.octets);
    if (!s.HTTP_serveur->envoie(slot, tete) || (!joint && !s.HTTP_serveur->envoie(slot, r.octets)))
        return false;
    // The yield may see this connection go and a new one take the slot's number: the
    // close below is for `identite` only.
    if (r.cede)
        cede(s);
    if (r.fin == FinReponse::immediate)
        ferme_connexion_de(s, slot, identite);
    else
        fermeture_differee_de(s, slot, identite, 50);
    return true;
}
