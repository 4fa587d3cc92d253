#include "core/serveur.h"

#include "core/connexions.h"
#include "platform/fichiers/copies.h"
#include "platform/fichiers/relus.h"
#include "platform/fichiers/sorties.h"
#include "platform/processus/enfants.h"
#include "platform/processus/lanceur.h"
#include "platform/reseau/echeancier.h"
#include "platform/reseau/sockets.h"
#include "platform/reseau/tls.h"

Serveur::Serveur()
{
    acces.modeles = std::make_unique<FichiersRelus>();
    fichiers_servis = std::make_unique<CopiesFichiers>();
    connexions.fermetures = std::make_unique<Echeancier>(std::chrono::milliseconds(5));
    connexions.silences = std::make_unique<Echeancier>(std::chrono::milliseconds(5));
    connexions.attentes = std::make_unique<Echeancier>(std::chrono::milliseconds(5));
    enfants = std::make_unique<Enfants>();
    lanceur = std::make_unique<Lanceur>(*enfants);
    const auto echue = [this](uint64_t identite, int64_t slot) {
        fermeture_echue(*this, static_cast<int16_t>(slot), identite);
    };
    connexions.fermetures->sur_echeance(echue);
    connexions.silences->sur_echeance(echue);
}

Serveur::~Serveur()
{
    // Launches still queued are made (the launcher's own end); they and the commands
    // still running end unreported: nothing is left to write to.
    lanceur.reset();
    enfants.reset();
    HTTP_serveur.reset();
}
