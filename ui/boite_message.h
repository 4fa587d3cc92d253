// The operator's message box when a window is shown: modal, OK only, titled
// titre_application and centred on the main window.
#pragma once

#include "platform/texte/message.h"

class QWidget;

// The box centred on `fenetre` while it is shown (on the screen before that, or once
// it is gone); `fenetre` may be destroyed before the box is.
BoiteMessage boite_message_fenetre(QWidget *fenetre = nullptr);
