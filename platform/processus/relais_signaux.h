// Signals turned into calls from the main thread's event loop, through a self-pipe.
//
// Signal dispositions belong to the whole process, as the system makes them, so this
// relay is process-wide: one pipe, one handler per relayed signal, and the list of
// subscriptions, shared by every subscriber of the process. Each subscription is an
// object its owner holds; its action is called until the object goes. Event thread
// only (the handlers themselves run on whichever thread the signal reaches).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

class RelaisSignaux {
public:
    // The action is called no more; a signal that no subscription relays any more gets
    // its default disposition back.
    ~RelaisSignaux();
    RelaisSignaux(const RelaisSignaux &) = delete;
    RelaisSignaux &operator=(const RelaisSignaux &) = delete;

private:
    friend std::unique_ptr<RelaisSignaux> relaie_signaux(std::initializer_list<int>, int, std::function<void()>);
    explicit RelaisSignaux(uint64_t numero) : numero_(numero) {}
    uint64_t numero_;
};

// Relays each of `numeros` to `action`: the first subscription to a signal gives it a
// handler (flags SA_RESTART and `drapeaux`) that notes the signal, writes one byte to
// the pipe and leaves errno as it was; the event loop (once the application object
// exists) drains the pipe, then runs the action of every subscription to a signal
// received since, once each, however many came. Null when no pipe opens, nothing then
// installed.
std::unique_ptr<RelaisSignaux> relaie_signaux(std::initializer_list<int> numeros, int drapeaux,
                                              std::function<void()> action);
