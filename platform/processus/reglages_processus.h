// The process's own settings, made once at the start before anything else runs: the
// open-files limit raised, and a write to a peer or a reader that went away made an
// error to handle rather than a signal that ends the program.
#pragma once

// Raises the soft limit of open files to the hard limit, and ignores SIGPIPE (the
// commands started later get the default disposition back).
void regle_processus();
