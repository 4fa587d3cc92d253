#include "platform/processus/signaux.h"

#include "platform/processus/relais_signaux.h"

#include <csignal>

void sur_signaux_de_fin(std::function<void()> action)
{
    // Only the first call installs; a failed one (no pipe) leaves the next free to try.
    static bool relaies = false;
    if (!relaies)
        relaies = relaie_signaux({SIGTERM, SIGINT, SIGHUP}, 0, std::move(action));
}
