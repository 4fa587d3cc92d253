#include "http/client.h"

#include "core/serveur.h"
#include "http/analyse.h"
#include "platform/reseau/sockets.h"

QString adresse_cliente(const Serveur &s, int16_t slot, const QString &requete)
{
    QString pair = s.HTTP_serveur->adresse_pair(slot);
    if (s.reglages.proxys.isEmpty() || !s.reglages.proxys.contains(pair))
        return pair;
    return adresse_transmise(requete).value_or(pair);
}
