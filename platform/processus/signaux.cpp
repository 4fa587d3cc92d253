#include "platform/processus/signaux.h"

#include <csignal>

std::unique_ptr<RelaisSignaux> sur_signaux_de_fin(std::function<void()> action)
{
    return relaie_signaux({SIGTERM, SIGINT, SIGHUP}, 0, std::move(action));
}
