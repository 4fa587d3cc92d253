// The operator's message box: modal, OK only, titled "Serveur domotique Http" when a
// window is shown; one UTF-8 line on standard error when the server runs windowless.
#pragma once

#include <QString>
#include <functional>

// Shows the text and returns once it is dismissed. May yield: the window's box runs a
// nested event loop, in which timers and socket events are handled.
using BoiteMessage = std::function<void(const QString &texte)>;

inline const QString titre_application = QStringLiteral("Serveur domotique Http");

BoiteMessage boite_message_fenetre();
BoiteMessage boite_message_console();
