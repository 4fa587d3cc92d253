// Text <-> bytes: ISO-8859-1, one byte per character; a character above U+00FF
// becomes "?".
#pragma once

#include <QByteArray>
#include <QString>

QByteArray vers_octets(const QString &texte);
QString depuis_octets(const QByteArray &octets);
