// The operator's main window: mirrors the window fields of the server and calls the
// procedures of the logic. No logic lives here.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
struct Serveur;

class FenetrePrincipale : public QWidget {
    Q_OBJECT
public:
    // Binds the window to `s`, which must outlive it.
    explicit FenetrePrincipale(Serveur &s, QWidget *parent = nullptr);

    // Copies the edit fields into the server's window fields (before a save).
    void releve_champs();
    // Shows the server's window fields.
    void affiche_champs();

    QLineEdit *site = nullptr;
    QLineEdit *port_http = nullptr;
    QLineEdit *formule_secrete = nullptr;
    QLabel *Label14 = nullptr;
    QPushButton *Command1 = nullptr;
    QPushButton *Command2 = nullptr;
    QPushButton *Command3 = nullptr;

protected:
    void closeEvent(QCloseEvent *evenement) override;

private:
    Serveur &s_;
};
