// Torvane: picks windowed or windowless, builds one server, runs its start-up and
// enters Qt's loop.
#include "core/serveur.h"
#include "platform/processus/reglages_processus.h"
#include "platform/processus/signaux.h"
#include "platform/reseau/repartiteur.h"
#include "platform/texte/message.h"
#include "serveur/demarrage.h"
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

// The server without a window: messages and what the start-up found on standard
// error, the signals save the settings and end the loop, with status 1 when the save
// failed. `relais` holds the signals' subscription until the program ends: a signal
// that comes while the server goes is taken and dropped.
int sans_fenetre(std::unique_ptr<RelaisSignaux> &relais)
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
        return sans_fenetre(relais);
    }
    // Fall back to no window at all when no display can be opened.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb;wayland;offscreen");
    QApplication app(argc, argv);
    std::unique_ptr<RelaisSignaux> relais;
    const QString plateforme = QGuiApplication::platformName();
    if (plateforme == QLatin1String("offscreen") || plateforme == QLatin1String("minimal"))
        return sans_fenetre(relais);
    return avec_fenetre(relais);
}
