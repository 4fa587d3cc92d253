// Torvane with the operator's window (torvane-fenetre): the same server, with the main
// window and the folder chooser when a display can be opened, windowless otherwise.
#include "core/serveur.h"
#include "platform/processus/reglages_processus.h"
#include "platform/processus/signaux.h"
#include "platform/reseau/repartiteur.h"
#include "serveur/demarrage.h"
#include "serveur/sans_fenetre.h"
#include "ui/boite_message.h"
#include "ui/fenetre_principale.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>

#include <memory>

namespace {

bool affichage_present()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

int avec_fenetre(std::unique_ptr<RelaisSignaux> &relais)
{
    Serveur s;
    FenetrePrincipale fenetre(s);
    s.message = boite_message_fenetre(&fenetre);
    // A listener refused leaves the window to the operator; settings that cannot be
    // read end the program.
    bool reglages_illisibles = false;
    if (!demarrage(s, QCoreApplication::applicationDirPath(), &reglages_illisibles) && reglages_illisibles)
        return 1;
    annonce_formule_par_defaut(s);
    fenetre.show();
    // A signal acts as the operator closing the main window.
    relais = sur_signaux_de_fin([&fenetre] { fenetre.close(); });
    const int statut = QApplication::exec();
    return fenetre.enregistrement_final_echoue() ? 1 : statut;
}

} // namespace

int main(int argc, char **argv)
{
    regle_processus();
    if (!affichage_present()) {
        // One epoll set serves Qt's loop and the sockets: a yield is one wait.
        QCoreApplication::setEventDispatcher(new RepartiteurEpoll);
        QCoreApplication app(argc, argv);
        std::unique_ptr<RelaisSignaux> relais;
        return execute_sans_fenetre(relais);
    }
    // Fall back to no window at all when no display can be opened.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb;wayland;offscreen");
    QApplication app(argc, argv);
    std::unique_ptr<RelaisSignaux> relais;
    const QString plateforme = QGuiApplication::platformName();
    if (plateforme == QLatin1String("offscreen") || plateforme == QLatin1String("minimal"))
        return execute_sans_fenetre(relais);
    return avec_fenetre(relais);
}
