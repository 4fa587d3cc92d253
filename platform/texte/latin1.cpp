// Text <-> bytes in ISO-8859-1. Qt's own conversions are vectorised and already give
// "?" for every UTF-16 unit above U+00FF (so a surrogate pair becomes "??").
#include "platform/texte/latin1.h"

QByteArray vers_octets(const QString &texte)
{
    return texte.toLatin1();
}

QString depuis_octets(const QByteArray &octets)
{
    // Qt 6 keeps NUL bytes as U+0000 here; the whole array is widened.
    return QString::fromLatin1(octets);
}
