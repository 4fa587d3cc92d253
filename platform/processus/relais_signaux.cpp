#include "platform/processus/relais_signaux.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The write end of the pipe each relayed signal wakes, by signal number; set before
// the handler is installed, read only by the handler.
volatile sig_atomic_t ecriture_du_signal[NSIG];

// Async-signal-safe: one write, which fails quietly when the pipe is full (the loop
// has a wake-up pending then anyway), and errno given back to the code interrupted.
void note_signal(int numero)
{
    const int ancien = errno;
    const char octet = 1;
    const ssize_t ignore = ::write(ecriture_du_signal[numero], &octet, 1);
    (void)ignore;
    errno = ancien;
}

} // namespace

bool relaie_signaux(std::initializer_list<int> numeros, int drapeaux, std::function<void()> action)
{
    int tube[2] = {-1, -1};
    if (::pipe2(tube, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    if (QCoreApplication::instance()) {
        auto *notificateur = new QSocketNotifier(tube[0], QSocketNotifier::Read,
                                                 QCoreApplication::instance());
        QObject::connect(notificateur, &QSocketNotifier::activated, notificateur,
                         [lecture = tube[0], action = std::move(action)] {
                             char octets[64];
                             while (::read(lecture, octets, sizeof octets) > 0) {
                             }
                             action();
                         });
    }
    struct sigaction sa {};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | drapeaux;
    for (int numero : numeros) {
        ecriture_du_signal[numero] = tube[1];
        ::sigaction(numero, &sa, nullptr);
    }
    return true;
}
