// The windowless event dispatcher on one epoll set: timers from the wait's timeout,
// notifiers and the socket array's descriptors in the same set, an eventfd for
// wake-ups that come from other threads.
#include "platform/reseau/repartiteur.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr int lot_evenements = 256;
constexpr uint64_t marque_reveil = RepartiteurEpoll::marque_propre | (uint64_t{1} << 62);
constexpr int minuteries_par_passe = 32;

// The epoll events a notifier of this type answers to, and the ones that wake it.
constexpr uint32_t interet_de[3] = {EPOLLIN, EPOLLOUT, EPOLLPRI};
constexpr uint32_t reveille[3] = {EPOLLIN | EPOLLHUP | EPOLLERR, EPOLLOUT | EPOLLHUP | EPOLLERR,
                                  EPOLLPRI | EPOLLHUP | EPOLLERR};

} // namespace

RepartiteurEpoll::RepartiteurEpoll()
{
    epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
    reveil_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epfd_ < 0 || reveil_fd_ < 0)
        qFatal("event dispatcher: no epoll set or eventfd (%d)", errno);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = marque_reveil;
    if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, reveil_fd_, &e) < 0)
        qFatal("event dispatcher: cannot watch its eventfd (%d)", errno);
}

RepartiteurEpoll::~RepartiteurEpoll()
{
    ::close(reveil_fd_);
    ::close(epfd_);
}

RepartiteurEpoll *RepartiteurEpoll::courant()
{
    return dynamic_cast<RepartiteurEpoll *>(QAbstractEventDispatcher::instance());
}

bool RepartiteurEpoll::accueille(Invite invite)
{
    if (invite_)
        return false;
    invite_ = std::move(invite);
    return true;
}

void RepartiteurEpoll::congedie() { invite_ = nullptr; }

bool RepartiteurEpoll::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    interrompu_.store(false);
    reveil_du_.store(false);
    Q_EMIT awake();
    QCoreApplication::sendPostedEvents();

    const bool minuteries = !(flags & QEventLoop::X11ExcludeTimers);
    const bool veilleurs = !(flags & QEventLoop::ExcludeSocketNotifiers);
    const bool peut_attendre = (flags & QEventLoop::WaitForMoreEvents) && !reveil_du_.load()
                               && !interrompu_.load();
    if (peut_attendre)
        Q_EMIT aboutToBlock();
    if (interrompu_.load())
        return false;

    int attente = 0;
    if (peut_attendre && !reveil_du_.load())
        attente = minuteries ? attente_ms(horloge::now()) : -1;

    epoll_event lot[lot_evenements];  // on the stack: a nested pass has its own
    int k = ::epoll_wait(epfd_, lot, lot_evenements, attente);
    if (k < 0)
        k = 0;  // EINTR: a signal came; its relay is a notifier of the next pass

    int traites = 0;
    int invites = 0;
    int propres = 0;
    struct Pret {
        int fd;
        uint32_t evenements;
    } prets[lot_evenements];
    for (int i = 0; i < k; ++i) {
        const uint64_t donnee = lot[i].data.u64;
        if (donnee == marque_reveil) {
            eventfd_t valeur;
            ::eventfd_read(reveil_fd_, &valeur);
            ++traites;
        } else if (donnee & marque_propre) {
            prets[propres++] = {static_cast<int>(donnee & 0xffffffffu), lot[i].events};
        } else {
            lot[invites++] = lot[i];  // the guest's entries, in order, at the front
        }
    }
    if (veilleurs) {
        if (invites > 0 && invite_) {
            // The guest's handlers may yield, and a nested pass uses its own batch; the
            // guest looks each entry up again, so one that a nested pass closed is skipped.
            const Invite invite = invite_;
            invite(lot, invites);
            traites += invites;
        }
        for (int i = 0; i < propres; ++i)
            traites += active_veilleurs(prets[i].fd, prets[i].evenements);
    }
    if (minuteries)
        traites += active_minuteries();
    return traites > 0;
}

void RepartiteurEpoll::surveille(int fd, Veilleurs &v)
{
    uint32_t voulu = 0;
    for (int t = 0; t < 3; ++t)
        if (v.par_genre[t])
            voulu |= interet_de[t];
    if (voulu == v.interet)
        return;
    epoll_event e{};
    e.events = voulu;
    e.data.u64 = marque_propre | static_cast<uint32_t>(fd);
    const int operation = v.interet == 0 ? EPOLL_CTL_ADD : voulu == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
    if (::epoll_ctl(epfd_, operation, fd, &e) == 0 || voulu == 0) {
        v.interet = voulu;
        return;
    }
    // A descriptor closed behind its notifier's back left the set, and its number may be
    // in use again: watch it afresh.
    if (operation == EPOLL_CTL_MOD && errno == ENOENT && ::epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &e) == 0)
        v.interet = voulu;
    else if (operation == EPOLL_CTL_ADD && errno == EEXIST && ::epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &e) == 0)
        v.interet = voulu;
    else
        qWarning("event dispatcher: descriptor %d cannot be watched (%d)", fd, errno);
}

void RepartiteurEpoll::registerSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = static_cast<int>(notifier->socket());
    const int t = static_cast<int>(notifier->type());
    if (fd < 0 || t < 0 || t > 2)
        return;
    Veilleurs &v = veilleurs_[fd];
    if (v.par_genre[t] && v.par_genre[t] != notifier)
        qWarning("event dispatcher: two notifiers of one type on descriptor %d", fd);
    v.par_genre[t] = notifier;
    surveille(fd, v);
}

void RepartiteurEpoll::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = static_cast<int>(notifier->socket());
    const int t = static_cast<int>(notifier->type());
    const auto it = veilleurs_.find(fd);
    if (it == veilleurs_.end() || t < 0 || t > 2 || it->second.par_genre[t] != notifier)
        return;
    Veilleurs &v = it->second;
    v.par_genre[t] = nullptr;
    v.en_cours[t] = false;
    surveille(fd, v);
    if (!v.par_genre[0] && !v.par_genre[1] && !v.par_genre[2])
        veilleurs_.erase(it);
}

int RepartiteurEpoll::active_veilleurs(int fd, uint32_t e)
{
    int actives = 0;
    for (int t = 0; t < 3; ++t) {
        // Looked up again for each type: a handler may have removed any notifier.
        const auto it = veilleurs_.find(fd);
        if (it == veilleurs_.end())
            break;
        QSocketNotifier *n = it->second.par_genre[t];
        if (!n || !(e & reveille[t]) || it->second.en_cours[t])
            continue;
        it->second.en_cours[t] = true;
        QEvent evenement(QEvent::SockAct);
        QCoreApplication::sendEvent(n, &evenement);
        ++actives;
        const auto apres = veilleurs_.find(fd);
        if (apres != veilleurs_.end() && apres->second.par_genre[t] == n)
            apres->second.en_cours[t] = false;
    }
    return actives;
}

RepartiteurEpoll::Minuterie *RepartiteurEpoll::minuterie(int id)
{
    for (Minuterie &m : minuteries_)
        if (m.id == id)
            return &m;
    return nullptr;
}

void RepartiteurEpoll::registerTimer(int id, qint64 intervalle, Qt::TimerType genre, QObject *objet)
{
    if (id < 1 || intervalle < 0 || !objet)
        return;
    const auto maintenant = horloge::now();
    minuteries_.push_back({id, intervalle, genre, objet, maintenant + std::chrono::milliseconds(intervalle), false});
}

bool RepartiteurEpoll::unregisterTimer(int id)
{
    const auto it = std::find_if(minuteries_.begin(), minuteries_.end(), [id](const Minuterie &m) { return m.id == id; });
    if (it == minuteries_.end())
        return false;
    minuteries_.erase(it);
    return true;
}

bool RepartiteurEpoll::unregisterTimers(QObject *objet)
{
    const auto avant = minuteries_.size();
    std::erase_if(minuteries_, [objet](const Minuterie &m) { return m.objet == objet; });
    return minuteries_.size() != avant;
}

QList<QAbstractEventDispatcher::TimerInfo> RepartiteurEpoll::registeredTimers(QObject *objet) const
{
    QList<TimerInfo> liste;
    for (const Minuterie &m : minuteries_)
        if (m.objet == objet)
            liste.append(TimerInfo(m.id, static_cast<int>(m.intervalle), m.genre));
    return liste;
}

int RepartiteurEpoll::remainingTime(int id)
{
    const Minuterie *m = minuterie(id);
    if (!m)
        return -1;
    const auto reste = std::chrono::ceil<std::chrono::milliseconds>(m->echeance - horloge::now()).count();
    return static_cast<int>(std::clamp<int64_t>(reste, 0, INT_MAX));
}

int RepartiteurEpoll::attente_ms(horloge::time_point maintenant) const
{
    bool une = false;
    horloge::time_point plus_tot = horloge::time_point::max();
    for (const Minuterie &m : minuteries_) {
        if (m.en_cours)
            continue;
        une = true;
        plus_tot = std::min(plus_tot, m.echeance);
    }
    if (!une)
        return -1;
    if (plus_tot <= maintenant)
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(plus_tot - maintenant).count();
    return static_cast<int>(std::min<int64_t>(ms, INT_MAX));
}

int RepartiteurEpoll::active_minuteries()
{
    if (minuteries_.empty())
        return 0;
    // The timers due now, taken by id: a handler may start, stop or delete any timer.
    // Timers started by a handler wait for the next pass.
    const auto maintenant = horloge::now();
    std::array<int, minuteries_par_passe> dues;
    int n = 0;
    for (const Minuterie &m : minuteries_)
        if (!m.en_cours && m.echeance <= maintenant && n < minuteries_par_passe)
            dues[n++] = m.id;
    int actives = 0;
    for (int i = 0; i < n; ++i) {
        Minuterie *m = minuterie(dues[i]);
        if (!m || m->en_cours)
            continue;
        // The next deadline keeps the timer's period without drifting; one that fell
        // behind restarts from now rather than firing in a burst.
        const auto periode = std::chrono::milliseconds(m->intervalle);
        m->echeance += periode;
        if (m->echeance <= maintenant)
            m->echeance = maintenant + periode;
        m->en_cours = true;
        QObject *objet = m->objet;
        QTimerEvent evenement(dues[i]);
        QCoreApplication::sendEvent(objet, &evenement);
        ++actives;
        if (Minuterie *apres = minuterie(dues[i]))
            apres->en_cours = false;
    }
    return actives;
}

void RepartiteurEpoll::wakeUp()
{
    // From the loop's own thread no wait is under way: the flag keeps the next one
    // from blocking. From another thread the eventfd ends a wait.
    if (QThread::currentThread() == thread()) {
        reveil_du_.store(true);
        return;
    }
    if (!reveil_du_.exchange(true))
        ::eventfd_write(reveil_fd_, 1);
}

void RepartiteurEpoll::interrupt()
{
    interrompu_.store(true);
    wakeUp();
}
