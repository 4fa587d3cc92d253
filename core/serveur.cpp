#include "core/serveur.h"

#include "core/connexions.h"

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
    HTTP_serveur.reset();
}
