// Who a request comes from: its peer's address, or behind a trusted proxy the client
// address that the proxy forwards.
#pragma once

#include <QString>
#include <cstdint>

struct Serveur;

// The peer address of `slot`, unless that peer is one of the trusted proxies
// (`proxys de confiance`): then the last address of the request's last
// X-Forwarded-For header, or the proxy's own address when it sends none or its last
// element is no address. The header of any other peer is ignored.
QString adresse_cliente(const Serveur &s, int16_t slot, const QString &requete);
