#include "core/serveur.h"

#include "core/connexions.h"
#include "platform/processus/lancement.h"

Serveur::Serveur()
{
    const auto echue = [this](uint64_t identite, int64_t slot) {
        fermeture_echue(*this, static_cast<int16_t>(slot), identite);
    };
    connexions.fermetures.sur_echeance(echue);
    connexions.silences.sur_echeance(echue);
}

Serveur::~Serveur()
{
    // Launches still queued are made; they and the commands still running end
    // unreported: nothing is left to write to.
    lanceur.attend_tout(false);
    oublie_suites(this);
    HTTP_serveur.reset();
}
