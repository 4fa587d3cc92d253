// The operator's message box, windowed or on standard error.
#include "platform/message.h"

#include <QMessageBox>
#include <cstdio>

BoiteMessage boite_message_fenetre()
{
    return [](const QString &texte) {
        // No parent: the box is modal for the whole application and runs its own loop
        // until the operator presses OK.
        QMessageBox::information(nullptr, titre_application, texte, QMessageBox::Ok,
                                 QMessageBox::Ok);
    };
}

BoiteMessage boite_message_console()
{
    return [](const QString &texte) {
        const QByteArray ligne = texte.toUtf8();
        std::fputs(ligne.constData(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    };
}
