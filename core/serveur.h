// The server's whole state: one plain struct, created in main() (or by a test) and
// passed by reference to every procedure. Sub-structs follow the subsystems.
#pragma once

#include "platform/hasard.h"
#include "platform/horloge.h"
#include "platform/message.h"
#include "platform/sockets.h"

#include <QString>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

class QTimer;

// The window fields as the logic reads and writes them; the windows mirror them.
struct ChampsFenetre {
    QString site = QStringLiteral("Text1");
    QString port_http = QStringLiteral("Text2");
    QString formule_secrete = QStringLiteral("Text3");
    QString courant_web = QStringLiteral("Text1");
    QString Label1 = QStringLiteral("Label1");
    QString Label2 = QStringLiteral("Label2");
    QString Label3 = QStringLiteral("Label3");
    QString Label4 = QStringLiteral("Label4");
    QString Label5 = QStringLiteral("Label5");
    QString Label7 = QStringLiteral("Label7");
    QString Label14;
    bool Label14_visible = false;
    std::array<QString, 9> etat = {"etat", "etat", "etat", "etat", "etat",
                                   "etat", "etat", "etat", "etat"};
    // The directory chooser's Label2: the folder it would make the commands folder.
    QString repertoire_Label2;
    // Called after the logic changed fields that a window shows; may be empty.
    std::function<void()> rafraichit;
};

struct Chemins {
    QString rep_appli;      // the program's folder, ending with "/"
    QString fichier_ini;    // rep_appli + "torvane.ini"
    QString mois_courant;   // "yyyy-mm"
    QString mois_journal;   // month of the journal paths
    QString journal_txt;
    QString journal_htm;
};

struct Reglages {
    QString nom_site;
    int32_t port_serveur = 0;
    QString formule;
    QString rep_commandes;
};

struct Requete {
    std::array<QString, 7> mots_requete;
    QString appareil;
    QString code_recu;
};

struct Acces {
    QString code_emis;
    QString page_commande;
    QString page_reponse;
};

struct Catalogue {
    std::array<QString, 50> liste_commandes;
    int16_t nb_commandes = 0;
};

// A delayed close, armed for one connection (the slot's identity at arming time).
struct FermetureArmee {
    int16_t slot = 0;
    uint64_t identite = 0;
    std::chrono::steady_clock::time_point echeance;
};

struct Connexions {
    int16_t compteur_connexions = 0;
    // Length of one tick of a delayed close (250 ms; tests shorten it).
    std::chrono::milliseconds tick{250};
    // Armed delayed closes, by the connection they belong to, and in deadline order.
    std::unordered_map<uint64_t, std::multimap<std::chrono::steady_clock::time_point, FermetureArmee>::iterator> armees;
    std::multimap<std::chrono::steady_clock::time_point, FermetureArmee> echeances;
    uint64_t identite_orpheline = 0;  // identities for closes armed on absent slots
    QTimer *minuterie = nullptr;      // one timer for the earliest deadline
    std::chrono::steady_clock::time_point derniere_restitution{};  // memory last handed back
};

struct Serveur {
    // Seams: clock, message box, random generator.
    Horloge horloge;
    BoiteMessage message;
    Hasard hasard;

    QString entete_http;
    Chemins chemins;
    Reglages reglages;
    ChampsFenetre fenetre;
    Requete requete;
    Acces acces;
    Catalogue catalogue;
    Connexions connexions;

    std::unique_ptr<SocketsHttp> HTTP_serveur;
    QTimer *Timer1 = nullptr;

    Serveur();
    ~Serveur();
    Serveur(const Serveur &) = delete;
    Serveur &operator=(const Serveur &) = delete;
};

// Tells the windows that fields changed.
inline void rafraichit_fenetre(Serveur &s)
{
    if (s.fenetre.rafraichit)
        s.fenetre.rafraichit();
}
