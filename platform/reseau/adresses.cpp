// The machine's IPv4 addresses from the system's list of interfaces.
#include "platform/reseau/adresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

QStringList adresses_ipv4()
{
    QStringList adresses;
    ifaddrs *liste = nullptr;
    if (::getifaddrs(&liste) != 0)
        return adresses;
    for (const ifaddrs *i = liste; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)
            || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        const in_addr a = reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr;
        // 127.0.0.0/8 answers only on this machine, whatever interface carries it.
        if ((ntohl(a.s_addr) >> 24) == 127)
            continue;
        char texte[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &a, texte, sizeof texte) && !adresses.contains(QLatin1String(texte)))
            adresses << QString::fromLatin1(texte);
    }
    ::freeifaddrs(liste);
    return adresses;
}
