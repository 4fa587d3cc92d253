// The operator's message box: modal, OK only, titled "Serveur domotique Http" when a
// window is shown; one UTF-8 line on standard error when the server runs windowless.
#pragma once

#include <QString>
#include <functional>

using BoiteMessage = std::function<void(const QString &texte)>;

inline const QString titre_application = QStringLiteral("Serveur domotique Http");

BoiteMessage boite_message_fenetre();
BoiteMessage boite_message_console();
