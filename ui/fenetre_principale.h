// The operator's main window: mirrors the window fields and calls the logic's procedures.
#pragma once

#include <QPointer>
#include <QWidget>

class FormRepertoire;
class QLabel;
class QLineEdit;
class QPushButton;
struct Serveur;

class FenetrePrincipale : public QWidget {
    Q_OBJECT
public:
    // Binds the window to `s`, which must outlive it, and becomes the server's
    // rafraichit hook. Build it before the start-up, show it after.
    explicit FenetrePrincipale(Serveur &s, QWidget *parent = nullptr);
    ~FenetrePrincipale() override;

    // Copies the edit fields into the server's window fields (before a save).
    void releve_champs();
    // Shows the server's window fields, in this window and in the chooser when open.
    void affiche_champs();
    // The open chooser, or null when none is open.
    FormRepertoire *form_repertoire() const;
    // True when the last close could not write the settings (the box said why): the
    // program then ends with status 1.
    bool enregistrement_final_echoue() const { return echec_final_; }

    // The status label (top left, shown when "debug" is "on"): s.fenetre.Label14.
    QLabel *Label14 = nullptr;
    // The captions "Site :", "port :" and "Formule secrete :" of the three fields.
    QLabel *Label10 = nullptr;
    QLabel *Label11 = nullptr;
    QLabel *Label12 = nullptr;
    // The edit fields of the site name, the port and the formula (masked).
    QLineEdit *site = nullptr;
    QLineEdit *port_http = nullptr;
    QLineEdit *formule_secrete = nullptr;
    // "validation changements": saves the settings from the fields.
    QPushButton *Command1 = nullptr;
    // "Fin": ends the program at once, saving nothing.
    QPushButton *Command2 = nullptr;
    // "Choix répértoire commandes": opens the directory chooser.
    QPushButton *Command3 = nullptr;

protected:
    // The operator closes the window: settings saved, never cancelled; an open chooser
    // closes with it, unvalidated. After "Fin" nothing is saved. May yield (a refused
    // field or a failed write shows the message box).
    void closeEvent(QCloseEvent *evenement) override;

private:
    // "validation changements": the fields saved. May yield (message box).
    void validation_changements();
    void fin();
    void choix_repertoire();

    Serveur &s_;
    QPointer<FormRepertoire> form_repertoire_;
    bool fin_ = false;
    bool echec_final_ = false;
};
