// The event dispatcher of the windowless server: Qt's timers, socket notifiers and
// posted events served from one epoll set, which the socket array shares for its own
// descriptors, so that a pass of the loop (and so a yield) costs one epoll_wait.
#pragma once

#include <QAbstractEventDispatcher>

#include <atomic>
#include <chrono>
#include <functional>
#include <unordered_map>
#include <vector>

struct epoll_event;

class RepartiteurEpoll final : public QAbstractEventDispatcher {
public:
    // The ready entries of one pass that belong to the guest, in the order epoll gave them.
    using Invite = std::function<void(const epoll_event *evenements, int nombre)>;
    // Entries whose data has this bit set are the dispatcher's own; the guest's must not.
    static constexpr uint64_t marque_propre = uint64_t{1} << 63;

    RepartiteurEpoll();
    ~RepartiteurEpoll() override;

    // The dispatcher of the calling thread when it is one of these, else null.
    static RepartiteurEpoll *courant();
    // The epoll set that every pass waits on; the guest adds its descriptors to it.
    int ensemble() const { return epfd_; }
    // Installs the guest that takes its ready entries from each pass (not while
    // socket notifiers are excluded from a pass). False when there is one already.
    bool accueille(Invite invite);
    // Removes the guest; its entries that still come are dropped.
    void congedie();

    // One pass: posted events, one epoll_wait (blocking only with WaitForMoreEvents
    // and nothing pending), the ready socket entries, the timers that are due. May yield
    // (every handler runs inside it).
    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;
    void registerTimer(int id, qint64 intervalle, Qt::TimerType genre, QObject *objet) override;
    bool unregisterTimer(int id) override;
    bool unregisterTimers(QObject *objet) override;
    QList<TimerInfo> registeredTimers(QObject *objet) const override;
    int remainingTime(int id) override;
    // Safe from any thread: the next pass (or the current wait) returns at once.
    void wakeUp() override;
    void interrupt() override;

private:
    using horloge = std::chrono::steady_clock;

    struct Minuterie {
        int id;
        qint64 intervalle;  // ms
        Qt::TimerType genre;
        QObject *objet;
        horloge::time_point echeance;
        bool en_cours;      // its event is being delivered: not again in a nested pass
    };
    // The notifiers of one descriptor, by QSocketNotifier::Type.
    struct Veilleurs {
        QSocketNotifier *par_genre[3] = {nullptr, nullptr, nullptr};
        bool en_cours[3] = {false, false, false};
        uint32_t interet = 0;
    };

    // Brings the epoll interest of fd in line with its notifiers.
    void surveille(int fd, Veilleurs &v);
    // The wait before the earliest timer is due, in ms (-1: none armed).
    int attente_ms(horloge::time_point maintenant) const;
    // Delivers the timer events that are due. May yield. The number delivered.
    int active_minuteries();
    // Delivers the notifier events of fd for epoll events e. May yield.
    int active_veilleurs(int fd, uint32_t e);
    Minuterie *minuterie(int id);

    int epfd_ = -1;
    int reveil_fd_ = -1;            // eventfd: wakes a wait from another thread
    std::atomic<bool> reveil_du_{false};
    std::atomic<bool> interrompu_{false};
    Invite invite_;
    std::vector<Minuterie> minuteries_;
    std::unordered_map<int, Veilleurs> veilleurs_;
};
