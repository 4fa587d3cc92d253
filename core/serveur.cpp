#include "core/serveur.h"

#include <QTimer>

Serveur::Serveur() = default;

Serveur::~Serveur()
{
    delete connexions.minuterie;
    delete Timer1;
    HTTP_serveur.reset();
}
