// The yield to the event loop.
#pragma once

struct Serveur;

// Runs Qt's pending events and the socket array's ready events once. Any handler may
// run inside it, including the close or error handler of the slot being served:
// callers keep slot numbers, never socket pointers, across it. May yield (it is the yield).
void cede(Serveur &s);
// The same, waiting first until something happens (an event posted from another
// thread, a socket, a timer) rather than returning at once. May yield.
void cede_en_attente(Serveur &s);
