#include "platform/signaux.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int tube_signaux[2] = {-1, -1};

void note_signal(int)
{
    const char octet = 1;
    const ssize_t ignore = ::write(tube_signaux[1], &octet, 1);
    (void)ignore;
}

} // namespace

void sur_signaux_de_fin(std::function<void()> action)
{
    if (tube_signaux[0] >= 0 || ::pipe2(tube_signaux, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notificateur = new QSocketNotifier(tube_signaux[0], QSocketNotifier::Read,
                                             QCoreApplication::instance());
    QObject::connect(notificateur, &QSocketNotifier::activated, notificateur,
                     [action = std::move(action)] {
                         char octets[64];
                         while (::read(tube_signaux[0], octets, sizeof octets) > 0) {
                         }
                         action();
                     });
    struct sigaction sa {};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int numero : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(numero, &sa, nullptr);
}
