// The directory chooser form_repertoire and its directory list; it mirrors Label2.
#pragma once

#include <QListWidget>
#include <QStringList>
#include <QWidget>
#include <functional>

class EtiquetteChemin;
class QComboBox;
class QLabel;
class QPushButton;
struct Serveur;

// The directory list Dir1: the folders from the root down to its current folder, then
// the current folder's subfolders. Opening an entry (double click or Enter) makes it
// the current folder; highlighting one does not.
class ListeDossiers : public QListWidget {
    Q_OBJECT
public:
    explicit ListeDossiers(QWidget *parent = nullptr);
    // Makes `dossier` the current folder and lists it again; raises `changement` when
    // the folder differs from the previous one. False, list unchanged, when it cannot
    // be opened.
    bool pointe(const QString &dossier);
    // The current folder, a clean absolute path without final "/" (the root is "/").
    QString dossier() const { return dossier_; }
    // The row of the entry that names `dossier`; -1 when the list shows none.
    int ligne_de(const QString &dossier) const;

Q_SIGNALS:
    void changement(const QString &dossier);

private:
    QString dossier_;
};

class FormRepertoire : public QWidget {
    Q_OBJECT
public:
    // Binds the chooser to `s`, which must outlive it. `releve` copies the main
    // window's edit fields into s.fenetre before a validation saves them. The chooser
    // deletes itself once closed.
    FormRepertoire(Serveur &s, std::function<void()> releve, QWidget *parent = nullptr);
    // Load step: the directory list shows rep_appli, Label2 the commands folder.
    void chargement();
    // Shows the chooser's field (Label2).
    void affiche_champs();

    // The bold instruction at the top.
    QLabel *Label1 = nullptr;
    // The drive list: the folders of `disques`, the one holding Dir1's folder selected.
    QComboBox *Drive1 = nullptr;
    // The directory list; its current folder is the one Label2 names.
    ListeDossiers *Dir1 = nullptr;
    // The folder chosen (s.fenetre.repertoire_Label2), on a white background; a long
    // one is elided in the middle, and its tooltip holds it whole.
    EtiquetteChemin *Label2 = nullptr;
    // "Validez votre choix": validation_repertoire, and the chooser closes when it succeeds.
    QPushButton *Command1 = nullptr;
    // The drives Drive1 lists (liste_disques()).
    QStringList disques;

private:
    void changement_disque(int index);
    void validation();
    void suit_le_disque();

    Serveur &s_;
    std::function<void()> releve_;
};
