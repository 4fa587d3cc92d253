#include "platform/processus/reglages_processus.h"

#include <csignal>
#include <sys/resource.h>

void regle_processus()
{
    struct rlimit limite {};
    if (::getrlimit(RLIMIT_NOFILE, &limite) == 0 && limite.rlim_cur < limite.rlim_max) {
        limite.rlim_cur = limite.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limite);
    }
    std::signal(SIGPIPE, SIG_IGN);
}
