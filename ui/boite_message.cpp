// The operator's message box over the main window.
#include "ui/boite_message.h"

#include <QMessageBox>
#include <QPointer>

BoiteMessage boite_message_fenetre(QWidget *fenetre)
{
    return [garde = QPointer<QWidget>(fenetre)](const QString &texte) {
        // Modal for the whole application, it runs its own loop until the operator
        // presses OK. Its parent places it over the window; a hidden window has no
        // place of its own yet.
        QWidget *parent = garde && garde->isVisible() ? garde.data() : nullptr;
        // A parent destroyed meanwhile takes the box with it: it is never deleted twice.
        const QPointer<QMessageBox> boite =
            new QMessageBox(QMessageBox::Information, titre_application, texte, QMessageBox::Ok, parent);
        boite->setWindowModality(Qt::ApplicationModal);
        boite->exec();
        delete boite.data();
    };
}
