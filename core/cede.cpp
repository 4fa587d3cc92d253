#include "core/cede.h"

#include "core/serveur.h"

#include <QCoreApplication>

void cede(Serveur &s)
{
    QCoreApplication::processEvents();
    if (s.HTTP_serveur)
        s.HTTP_serveur->acheve_passe();
}
