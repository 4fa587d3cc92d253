// Torvane, the server: windowless whatever the environment, on Qt Core alone. The
// operator's window is another program, torvane-fenetre (main_fenetre.cpp).
#include "platform/processus/reglages_processus.h"
#include "platform/reseau/repartiteur.h"
#include "serveur/sans_fenetre.h"

#include <QCoreApplication>

#include <memory>

int main(int argc, char **argv)
{
    regle_processus();
    // One epoll set serves Qt's loop and the sockets: a yield is one wait.
    QCoreApplication::setEventDispatcher(new RepartiteurEpoll);
    QCoreApplication app(argc, argv);
    std::unique_ptr<RelaisSignaux> relais;
    return execute_sans_fenetre(relais);
}
