#include "platform/processus/relais_signaux.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// What the handlers share with the event loop: the signals received and not yet
// relayed, and the write end of the pipe that wakes the loop. The pipe is opened once
// and never closed, so that a handler never writes to a descriptor that has become
// another file's.
volatile sig_atomic_t recu[NSIG];
volatile sig_atomic_t ecriture_reveil = -1;

// Async-signal-safe: a note and one write, which fails quietly when the pipe is full
// (the loop has a wake-up pending then anyway), and errno given back to the code
// interrupted.
void note_signal(int numero)
{
    const int ancien = errno;
    recu[numero] = 1;
    const char octet = 1;
    const ssize_t ignore = ::write(ecriture_reveil, &octet, 1);
    (void)ignore;
    errno = ancien;
}

struct Abonnement {
    uint64_t numero;
    std::vector<int> signaux;
    std::function<void()> action;
};

// The process's relays, kept by the event thread.
struct Relais {
    int lecture = -1;
    QPointer<QSocketNotifier> veille;
    std::vector<Abonnement> abonnements;
    uint64_t prochain = 1;
};

Relais &relais()
{
    static Relais r;
    return r;
}

bool relaye(const Relais &r, int signal)
{
    for (const Abonnement &a : r.abonnements)
        for (const int s : a.signaux)
            if (s == signal)
                return true;
    return false;
}

// The loop's side: the pipe drained, then each subscription to a signal received is
// called once. An action may subscribe or unsubscribe: each is looked up again.
void relaie_recus()
{
    Relais &r = relais();
    char octets[64];
    while (::read(r.lecture, octets, sizeof octets) > 0) {
    }
    bool recus[NSIG] = {};
    for (int signal = 1; signal < NSIG; ++signal)
        if (recu[signal]) {
            recu[signal] = 0;
            recus[signal] = true;
        }
    std::vector<uint64_t> a_appeler;
    for (const Abonnement &a : r.abonnements)
        if (std::any_of(a.signaux.begin(), a.signaux.end(), [&recus](int s) { return recus[s]; }))
            a_appeler.push_back(a.numero);
    for (const uint64_t numero : a_appeler)
        for (const Abonnement &a : r.abonnements)
            if (a.numero == numero) {
                const std::function<void()> action = a.action;  // the subscription may go meanwhile
                action();
                break;
            }
}

// The pipe, once, and its watch from the event loop once the application exists.
bool prepare(Relais &r)
{
    if (r.lecture < 0) {
        int tube[2] = {-1, -1};
        if (::pipe2(tube, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        r.lecture = tube[0];
        ecriture_reveil = tube[1];
    }
    if (!r.veille && QCoreApplication::instance()) {
        r.veille = new QSocketNotifier(r.lecture, QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(r.veille.data(), &QSocketNotifier::activated, r.veille.data(), [] { relaie_recus(); });
    }
    return true;
}

} // namespace

std::unique_ptr<RelaisSignaux> relaie_signaux(std::initializer_list<int> numeros, int drapeaux,
                                              std::function<void()> action)
{
    Relais &r = relais();
    if (!prepare(r))
        return nullptr;
    struct sigaction sa {};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | drapeaux;
    for (const int numero : numeros)
        if (!relaye(r, numero))
            ::sigaction(numero, &sa, nullptr);
    const uint64_t numero = r.prochain++;
    r.abonnements.push_back({numero, std::vector<int>(numeros), std::move(action)});
    return std::unique_ptr<RelaisSignaux>(new RelaisSignaux(numero));
}

RelaisSignaux::~RelaisSignaux()
{
    Relais &r = relais();
    std::vector<int> signaux;
    for (auto it = r.abonnements.begin(); it != r.abonnements.end(); ++it)
        if (it->numero == numero_) {
            signaux = std::move(it->signaux);
            r.abonnements.erase(it);
            break;
        }
    for (const int s : signaux)
        if (!relaye(r, s))
            std::signal(s, SIG_DFL);
}
