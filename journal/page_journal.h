// The journal page "journal.htm": the month's HTML journal in a page of its own.
#pragma once

#include <cstdint>

struct Serveur;

// Reads the month's HTML journal field by field, sends the page, yields once and
// closes the slot. False, with nothing sent, when the journal cannot be read (it does
// not exist yet this month) or the send fails. May yield.
bool envoie_journal(Serveur &s, int16_t slot);
