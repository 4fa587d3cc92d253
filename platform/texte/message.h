// The operator's message box: modal, OK only, titled "Serveur domotique Http" and
// centred on the main window when a window is shown; one UTF-8 line on standard error
// when the server runs windowless.
#pragma once

#include <QString>
#include <functional>

// Shows the text and returns once it is dismissed. May yield: the window's box runs a
// nested event loop, in which timers and socket events are handled.
using BoiteMessage = std::function<void(const QString &texte)>;

inline const QString titre_application = QStringLiteral("Serveur domotique Http");

// The windowless one; the window's box (boite_message_fenetre) is in ui/boite_message.h.
BoiteMessage boite_message_console();
// Writes the text and a line end to standard error in UTF-8, flushed at once.
void ecrit_ligne_console(const QString &texte);
