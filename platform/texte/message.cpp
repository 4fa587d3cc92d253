// The operator's message box on standard error (the window's is in ui/).
#include "platform/texte/message.h"

#include <cstdio>

BoiteMessage boite_message_console()
{
    return [](const QString &texte) { ecrit_ligne_console(texte); };
}

void ecrit_ligne_console(const QString &texte)
{
    const QByteArray ligne = texte.toUtf8();
    std::fputs(ligne.constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}
