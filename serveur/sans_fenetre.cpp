// The windowless run of the server.
#include "serveur/sans_fenetre.h"

#include "core/serveur.h"
#include "platform/processus/signaux.h"
#include "platform/texte/message.h"
#include "serveur/demarrage.h"

#include <QCoreApplication>

int execute_sans_fenetre(std::unique_ptr<RelaisSignaux> &relais)
{
    Serveur s;
    s.message = boite_message_console();
    if (!demarrage(s, QCoreApplication::applicationDirPath()))
        return 1;
    for (const QString &fait : s.fenetre.faits_demarrage)
        ecrit_ligne_console(fait);
    annonce_formule_par_defaut(s);
    relais = sur_signaux_de_fin([&s] { QCoreApplication::exit(dechargement(s) ? 0 : 1); });
    return QCoreApplication::exec();
}
