// Handing freed memory back to the system.
#pragma once

// Returns to the system the free memory that the allocator keeps after a burst of
// connections (its cost grows with the heap: call it when the server goes idle).
void rend_memoire_liberee();
