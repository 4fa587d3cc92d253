// The journal page "journal.htm": the month's HTML journal in a page of its own.
#pragma once

#include <cstdint>

struct Serveur;

// Reads the month's HTML journal field by field, sends the page, yields once and
// closes the slot. A month with no journal yet gets the page with no entries. False,
// with nothing sent, when the journal exists but cannot be read (a folder, a pipe, no
// permission) or the send fails. May yield.
bool envoie_journal(Serveur &s, int16_t slot);
