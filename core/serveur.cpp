#include "core/serveur.h"

#include "core/connexions.h"

Serveur::Serveur()
{
    connexions.fermetures.sur_echeance([this](uint64_t identite, int64_t slot) {
        fermeture_echue(*this, static_cast<int16_t>(slot), identite);
    });
}

Serveur::~Serveur()
{
    HTTP_serveur.reset();
}
