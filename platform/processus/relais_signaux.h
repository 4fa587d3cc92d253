// Signals turned into a call from the main thread's event loop, through a self-pipe.
#pragma once

#include <functional>
#include <initializer_list>

// Opens a non-blocking close-on-exec pipe, watches its read end from the event loop
// when the application object exists, and gives each of `numeros` a handler (flags
// SA_RESTART and `drapeaux`) that writes one byte to it and leaves errno as it was;
// the event loop drains the pipe, then runs `action`. False when no pipe opens,
// nothing then installed.
bool relaie_signaux(std::initializer_list<int> numeros, int drapeaux, std::function<void()> action);
