// The machine's own network addresses, as a user on the home network would type them.
#pragma once

#include <QStringList>

// The IPv4 addresses of the interfaces that are up, loopback ones left out, in the
// system's order of interfaces, each once ("192.168.1.20"). Empty when there is none.
QStringList adresses_ipv4();
