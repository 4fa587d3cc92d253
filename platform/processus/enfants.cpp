#include "platform/processus/enfants.h"

#include "platform/processus/relais_signaux.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <memory>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using horloge = std::chrono::steady_clock;

// One child started and not yet reaped.
struct Enfant {
    horloge::time_point debut;
    SuiteCommande suite;   // empty once its owner is gone
    int pidfd = -1;        // readable once the child has ended; -1: reaped on SIGCHLD
    QSocketNotifier *veille = nullptr;
};

} // namespace

// The records, by process number. A QObject so that, once its Enfants has gone, the
// application can hold it while children run: it deletes itself after the last end.
class Enfants::Registre : public QObject {
public:
    ~Registre() override
    {
        for (auto &[pid, e] : enfants)
            if (e.pidfd >= 0)
                ::close(e.pidfd);  // the notifiers are children of this object
    }

    // The end of child `pid`, reaped with wait status `etat`: its record goes, then its
    // owner hears of it.
    void termine(pid_t pid, int etat)
    {
        const auto it = enfants.find(pid);
        if (it == enfants.end())
            return;
        Enfant e = std::move(it->second);
        enfants.erase(it);
        sans_pidfd.erase(pid);
        if (e.veille) {
            e.veille->setEnabled(false);
            e.veille->deleteLater();
        }
        if (e.pidfd >= 0)
            ::close(e.pidfd);
        if (detache && enfants.empty())
            deleteLater();
        if (!e.suite)
            return;
        FinCommande fin;
        fin.par_signal = WIFSIGNALED(etat);
        fin.numero = fin.par_signal ? WTERMSIG(etat) : WEXITSTATUS(etat);
        fin.duree = horloge::now() - e.debut;
        e.suite(fin);
    }

    // Reaps child `pid` when it has ended; true when it is gone.
    bool recolte_un(pid_t pid)
    {
        int etat = 0;
        const pid_t fini = ::waitpid(pid, &etat, WNOHANG);
        if (fini == pid) {
            termine(pid, etat);
            return true;
        }
        if (fini < 0 && errno == ECHILD) {
            // Reaped by someone else: its end is unknown, its record goes all the same.
            const auto it = enfants.find(pid);
            if (it != enfants.end())
                it->second.suite = nullptr;
            termine(pid, 0);
            return true;
        }
        return false;
    }

    // Every child looked at: those that have ended are reaped.
    void recolte_tous()
    {
        std::vector<pid_t> lot;
        lot.reserve(enfants.size());
        for (const auto &[pid, e] : enfants)
            lot.push_back(pid);
        for (const pid_t pid : lot)
            recolte_un(pid);
    }

    // A SIGCHLD wakes the event loop, which reaps the children that have no pidfd.
    void relaie_sigchld()
    {
        if (relais)
            return;
        relais = relaie_signaux({SIGCHLD}, SA_NOCLDSTOP, [this] {
            std::vector<pid_t> lot(sans_pidfd.begin(), sans_pidfd.end());
            for (const pid_t pid : lot)
                recolte_un(pid);
        });
    }

    // Watches the end of child `pid` through a pidfd from the event loop; without one
    // (an old kernel, no descriptor left), the SIGCHLD relay reaps it.
    void surveille_fin(pid_t pid, Enfant &e)
    {
        e.pidfd = QCoreApplication::instance() ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
        if (e.pidfd < 0) {
            sans_pidfd.insert(pid);
            // Its SIGCHLD may have come before it was listed here: it is looked at once
            // more from the loop, after the caller has told of its start.
            QMetaObject::invokeMethod(
                this, [this, pid] { if (sans_pidfd.count(pid)) recolte_un(pid); }, Qt::QueuedConnection);
            return;
        }
        e.veille = new QSocketNotifier(e.pidfd, QSocketNotifier::Read, this);
        QObject::connect(e.veille, &QSocketNotifier::activated, e.veille, [this, pid] { recolte_un(pid); });
    }

    std::unordered_map<pid_t, Enfant> enfants;
    std::unordered_set<pid_t> sans_pidfd;  // reaped when a SIGCHLD comes
    std::unique_ptr<RelaisSignaux> relais;
    bool detache = false;  // its Enfants has gone
};

Enfants::Enfants() : registre_(new Registre) {}

Enfants::~Enfants()
{
    for (auto &[pid, e] : registre_->enfants)
        e.suite = nullptr;
    registre_->recolte_tous();
    if (registre_->enfants.empty() || !QCoreApplication::instance()) {
        delete registre_;
        return;
    }
    registre_->detache = true;
    registre_->setParent(QCoreApplication::instance());
}

void Enfants::suit(pid_t pid, horloge::time_point debut, SuiteCommande a_la_fin)
{
    registre_->relaie_sigchld();
    Enfant &e = registre_->enfants[pid];
    e.debut = debut;
    e.suite = std::move(a_la_fin);
    registre_->surveille_fin(pid, e);
}

int Enfants::en_cours()
{
    registre_->recolte_tous();
    return static_cast<int>(registre_->enfants.size());
}
