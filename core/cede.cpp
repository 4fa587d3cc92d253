#include "core/cede.h"

#include "core/serveur.h"
#include "platform/reseau/sockets.h"

#include <QCoreApplication>

void cede(Serveur &s)
{
    QCoreApplication::processEvents();
    if (s.HTTP_serveur)
        s.HTTP_serveur->acheve_passe();
}

void cede_en_attente(Serveur &s)
{
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (s.HTTP_serveur)
        s.HTTP_serveur->acheve_passe();
}
