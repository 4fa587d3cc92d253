// Torvane: picks windowed or windowless, builds one server, runs its start-up and
// enters Qt's loop.
#include "core/serveur.h"
#include "platform/fichiers/fichiers.h"
#include "platform/texte/message.h"
#include "platform/reseau/repartiteur.h"
#include "platform/processus/signaux.h"
#include "serveur/demarrage.h"
#include "ui/fenetre_principale.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>

#include <csignal>

namespace {

bool affichage_present()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The server without a window: messages and what the start-up found on standard
// error, the signals save the settings and end the loop, with status 1 when the save
// failed.
int sans_fenetre()
{
    Serveur s;
    s.message = boite_message_console();
    if (!demarrage(s, QCoreApplication::applicationDirPath()))
        return 1;
    for (const QString &fait : s.fenetre.faits_demarrage)
        ecrit_ligne_console(fait);
    annonce_formule_par_defaut(s);
    sur_signaux_de_fin([&s] { QCoreApplication::exit(dechargement(s) ? 0 : 1); });
    return QCoreApplication::exec();
}

int avec_fenetre()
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
    sur_signaux_de_fin([&fenetre] { fenetre.close(); });
    const int statut = QApplication::exec();
    return fenetre.enregistrement_final_echoue() ? 1 : statut;
}

} // namespace

int main(int argc, char **argv)
{
    releve_limite_fichiers();
    // A peer or a reader that went away is an error to handle, not a reason to die.
    std::signal(SIGPIPE, SIG_IGN);
    if (!affichage_present()) {
        // One epoll set serves Qt's loop and the sockets: a yield is one wait.
        QCoreApplication::setEventDispatcher(new RepartiteurEpoll);
        QCoreApplication app(argc, argv);
        return sans_fenetre();
    }
    // Fall back to no window at all when no display can be opened.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb;wayland;offscreen");
    QApplication app(argc, argv);
    const QString plateforme = QGuiApplication::platformName();
    if (plateforme == QLatin1String("offscreen") || plateforme == QLatin1String("minimal"))
        return sans_fenetre();
    return avec_fenetre();
}
