#include "platform/processus/memoire.h"

#include <malloc.h>

void rend_memoire_liberee()
{
    ::malloc_trim(0);
}
