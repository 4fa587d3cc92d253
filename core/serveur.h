// The server's whole state: one plain struct, created in main() (or by a test) and
// passed by reference to every procedure. Sub-structs follow the subsystems.
#pragma once

#include "core/limites.h"
#include "platform/fichiers/fin_de_fichier.h"
#include "platform/fichiers/identite.h"
#include "platform/texte/hasard.h"
#include "platform/texte/horloge.h"
#include "platform/texte/message.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>
#include <sys/types.h>

// Kept through pointers: only the files that use them see their headers.
class ContexteTls;
class CopiesFichiers;
class Echeancier;
class Enfants;
class FichiersRelus;
class Lanceur;
class SocketsHttp;
class Sorties;

// The window fields as the logic reads and writes them; the windows mirror them. Each
// starts with the text the window shows before the logic writes it.
struct ChampsFenetre {
    // A window (or a test's observer) follows the fields that every request and every
    // connection rewrites: courant_web, Label1 to Label5, Label7 and Label14. They are
    // written only then; windowless, they keep the text they start with, and nothing
    // reads them.
    bool montree = false;
    // Edit field of the main window: the site name shown on the pages.
    QString site = QStringLiteral("Text1");
    // Edit field of the main window: the listening port, as typed.
    QString port_http = QStringLiteral("Text2");
    // Masked edit field of the main window: the secret formula.
    QString formule_secrete = QStringLiteral("Text3");
    // Multi-line field (never on screen): the last request followed by CR LF.
    QString courant_web = QStringLiteral("Text1");
    // Labels never on screen: word 1 (the method) of the last request.
    QString Label1 = QStringLiteral("Label1");
    // Word 2 (the target) of the last request.
    QString Label2 = QStringLiteral("Label2");
    // Word 3 of the last request (its protocol and what follows up to the next space).
    QString Label3 = QStringLiteral("Label3");
    // Word 4 of the last request; then the Device value of the last submission.
    QString Label4 = QStringLiteral("Label4");
    // The page name of the last target that named one; then the Code value of the last submission.
    QString Label5 = QStringLiteral("Label5");
    // The identifier of the last connection request.
    QString Label7 = QStringLiteral("Label7");
    // The main window's status label: instances in use and the connection counter.
    QString Label14;
    // Label14 is shown only when the settings ask for it ("debug" = "on").
    bool Label14_visible = false;
    // etat(0..8), never on screen: the socket state numbers of slots 0 to 8, written by
    // the slot-state button (Command4).
    std::array<QString, 9> etat = {"etat", "etat", "etat", "etat", "etat",
                                   "etat", "etat", "etat", "etat"};
    // Added to the main window's title: that the formula in effect is the built-in
    // default, which anyone can read; empty otherwise.
    QString avertissement;
    // The directory chooser's Label2: the folder it would make the commands folder.
    QString repertoire_Label2;
    // What the start-up found, one fact a line (port, addresses to open, command files,
    // commands folder): the main window's tooltip; windowless, written to standard
    // error once the server listens.
    QStringList faits_demarrage;
    // Called after the logic changed fields that a window shows; may be empty.
    std::function<void()> rafraichit;
};

// The journal page's count of the entries it does not show.
struct PageJournal {
    qsizetype plafond = 1 << 20;  // the most bytes of the month's journal the page shows
    LignesComptees compte;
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
    // The TLS listener: its port (0: none), as read, and the PEM certificate chain and
    // private key, as written in the file (a relative path is the program folder's).
    QString port_tls = QStringLiteral("8443");
    QString certificat = QStringLiteral("torvane.crt");
    QString cle_privee = QStringLiteral("torvane.key");
    // The peer addresses whose X-Forwarded-For header names the client, as written
    // (IPv4 addresses separated by spaces), and as read.
    QString proxys_texte;
    QStringList proxys;
    // The age in seconds at which a run is stopped, as written and as read (0: never).
    QString duree_maximale_texte = QStringLiteral("0");
    int64_t duree_maximale = 0;
    // Each run's output goes to a file of its own ("1"), or to /dev/null ("0").
    QString sorties_texte = QStringLiteral("1");
    bool sorties = true;
    // The keys of these that the settings file held when it was read: a save writes a
    // key only when the file held it or its value is not the default, so that a file
    // that never named them stays as it is.
    bool port_tls_lu = false, certificat_lu = false, cle_privee_lu = false, proxys_lu = false;
    bool duree_maximale_lu = false, sorties_lu = false;
};

// The TLS listener and what it serves with.
struct Tls {
    static constexpr int16_t slot = 32767;   // the listening instance (clients count up from 1)
    bool ecoute = false;                      // the listener is open
    std::shared_ptr<ContexteTls> contexte;    // the pair in use
    QString empreinte;                        // its certificate's SHA-256 fingerprint
    QString chemin_certificat, chemin_cle;    // the files, as absolute paths
    // The files as last seen (modification time, size, node): a change is taken at the
    // next tick; a pair that fails is reported once for that state of the files.
    QString signature;
    QString signature_refusee;
    IdentiteFichier identite_certificat, identite_cle;  // never served, under any name
    // The home's authority beside the program, which signs the server's certificate and
    // which the phones trust: its certificate is offered to them, its key never.
    QString chemin_autorite, chemin_cle_autorite;
    // The last look at the time left to the server's certificate (once a day), and
    // whether one was made yet.
    std::chrono::steady_clock::time_point renouvellement_regarde{};
    bool renouvellement_vu = false;
};

struct Requete {
    std::array<QString, 7> mots_requete;
    QString appareil;
    QString code_recu;
};

// The outstanding code of one peer address.
struct CodeAdresse {
    QString adresse;
    QString code;
};

// What the command page's answer was made of, so that a request whose page would be
// the same only writes its code (access/page_commande.h).
struct PageCommande {
    bool faite = false;
    // Where the code stands in the answer, and its length; -1: the page has no place
    // for it.
    qsizetype place_code = -1;
    qsizetype longueur_code = 0;
    QByteArray entete;
    std::array<QByteArray, 3> modeles;  // debut_page1, suite_page1, fin_page as read
    QString nom_site;
    std::array<QString, 50> commandes;
    int16_t nb_commandes = 0;
    // The templates' paths, for the program folder they were made from, and the
    // buffers each request reads them into.
    QString rep_appli;
    std::array<QString, 3> chemins;
    std::array<QByteArray, 3> lus;
};

struct Acces {
    // The last code drawn, while it is outstanding (the window's and the error log's
    // code for a request whose address has none), and the address it was drawn for.
    QString code_emis;
    QString adresse_code_emis;
    // One outstanding code per peer address, for at most `codes_max` addresses: the
    // address whose code was drawn longest ago is forgotten first.
    qsizetype codes_max = 4096;
    std::list<CodeAdresse> codes;  // drawn longest ago first
    QHash<QString, std::list<CodeAdresse>::iterator> index_codes;
    // The command page as last made, without its code.
    QString page_commande;
    // The command page's answer as last sent, header included, with its code.
    QByteArray page_reponse;
    PageCommande page;      // what page_reponse was made of
    std::unique_ptr<FichiersRelus> modeles;  // the command page's templates, read by name for each page
};

// The household's own devices: the sources (an IPv6 address by its /64) that made an
// accepted submission within `duree`, the last `taille_max` of them, with the moment
// of their last one (seconds since the epoch). Their codes, pauses and repeats are
// never evicted by sources that are not known. Kept in `fichier` across restarts.
// The file of the known devices, beside the journals; never served.
inline const QString fichier_connus = QStringLiteral("appareils_connus.txt");

struct AppareilsConnus {
    qsizetype taille_max = 256;
    std::chrono::seconds duree{30 * 86400};
    QHash<QString, qint64> derniere;
    QString fichier;
};

// The pause of one peer address after wrong answers.
struct EntreePause {
    QString adresse;
    int echecs = 0;  // wrong answers since its last right one
    std::chrono::steady_clock::time_point fin{};  // submissions before it are not checked
    std::chrono::milliseconds duree{0};            // length of the pause running to `fin`
    bool signalee = false;  // the first refusal of that pause was journalled and logged
};

// The pauses of the addresses that answered wrong, for at most `taille_max`
// addresses: the one whose last wrong answer is the oldest is forgotten first.
struct Pauses {
    std::chrono::milliseconds base{TORVANE_PAUSE_BASE};        // after the first wrong answer
    std::chrono::milliseconds plafond{TORVANE_PAUSE_PLAFOND};  // the longest pause
    qsizetype taille_max = 4096;
    std::list<EntreePause> entrees;  // oldest last wrong answer first
    QHash<QString, std::list<EntreePause>::iterator> index;
    bool pleine_signalee = false;  // a refusal of the full table was written down
};

// A submission accepted lately: its peer address, Device and Code values, as one key.
struct Acceptee {
    QString cle;
    std::chrono::steady_clock::time_point quand{};
    QString source;  // its address's source (an IPv6 one by its /64)
};

// The latest acceptance of one key, and the outcome of its start as far as it is
// known: 0 (started, or not yet known) or the launch's error number and why in words,
// and the run's number once it started.
struct DerniereAcceptee {
    std::chrono::steady_clock::time_point quand{};
    int verification = 0;
    QString raison;
    uint64_t numero = 0;
};

// The submissions accepted within `duree`, at most `taille_max` of them: a send of
// the same form again (a double tap, a reload of the confirmation) is recognised.
struct Acceptees {
    std::chrono::milliseconds duree{60000};
    qsizetype taille_max = 4096;
    std::deque<Acceptee> entrees;  // oldest first
    QHash<QString, DerniereAcceptee> index;  // key -> its latest acceptance
};

struct Catalogue {
    std::array<QString, 50> liste_commandes;
    int16_t nb_commandes = 0;
    // Command files of the last load left out because the page cannot carry their names.
    int ecartes = 0;
    // The commands folder as the last load saw it (a name added, removed or renamed
    // changes its time of modification), and when it was last looked at: at most once
    // a second, by the pages and submissions that need the catalogue.
    QString dossier_lu;
    IdentiteFichier dossier{};
    bool dossier_vu = false;
    std::chrono::steady_clock::time_point regarde{};
};

struct Connexions {
    int16_t compteur_connexions = 0;
    // Length of one tick of a delayed close (250 ms; tests shorten it).
    std::chrono::milliseconds tick{250};
    // Armed delayed closes: one deadline per connection identity, carrying the slot
    // number it was armed on; deadlines within 5 ms are closed by one timer event.
    // compteur(n) is derived from it.
    std::unique_ptr<Echeancier> fermetures;
    // Connections that have sent nothing yet, by identity, closed 50 ticks after they
    // opened unless their first bytes come first (then no longer listed here).
    std::unique_ptr<Echeancier> silences;
    // Connections whose request came in part and waits for the rest, by identity,
    // carrying the slot number: routed as they stand 50 ticks after their first part.
    std::unique_ptr<Echeancier> attentes;
    // Connections whose wait ran out, announced again to be routed as they stand.
    std::vector<uint64_t> attentes_echues;
    // The waiting connections of each source (an IPv6 address by its /64), oldest
    // first: a source holds at most `attentes_par_source_max` (identities of waits
    // that ended are dropped as the list is next looked at).
    qsizetype attentes_par_source_max = 64;
    QHash<QString, std::vector<uint64_t>> attentes_par_source;
    // Connections answered and inside their route's yield, innermost last, and whether
    // their peer closed them meanwhile (then no delayed close is armed for them).
    std::vector<std::pair<uint64_t, bool>> en_cession;
    // Connections whose confirmation waits for its command's start: nothing more they
    // send is routed meanwhile.
    QSet<uint64_t> attendent_depart;
    uint64_t identite_orpheline = 0;  // identities for closes armed on absent slots
    std::chrono::steady_clock::time_point derniere_restitution{};  // memory last handed back
};

// One run of a command file, from its start to its end.
struct Execution {
    QString commande;
    QString debut_texte;  // its start, "date * time" as the journals write it
    std::chrono::steady_clock::time_point debut{};
    pid_t pid = 0;  // and its process group
    bool en_cours = true;
    // How it ended: by signal `numero_fin`, or with status `numero_fin`, after `duree`.
    bool par_signal = false;
    int numero_fin = 0;
    std::chrono::nanoseconds duree{0};
    bool depassee = false;  // it was stopped for running past duree maximale
    bool sortie = false;    // its stdout and stderr went to its file in sorties/
};

// The runs of this server: the ones still running and the latest that ended.
struct Executions {
    static constexpr size_t montrees = 50;  // the ended runs kept are within the last 50
    uint64_t dernier = 0;  // the last number given (numbers go on from the files of sorties/)
    std::map<uint64_t, Execution> liste;
    QHash<QString, int> en_cours;  // the runs still running, by command
    // The runs to stop, by number: at duree maximale SIGTERM to the group (value 15),
    // then SIGKILL 5 s later when anything of it is left (value 9).
    std::unique_ptr<Echeancier> limites;
    std::unique_ptr<Sorties> sorties;  // the folder of their output files, once known
};

// The response header as sent: the text it was encoded from, and its bytes
// (http/reponse.h: entete_octets).
struct EnteteEncode {
    QString texte;
    QByteArray octets;
};

struct Serveur {
    // Seams: clock, message box, random generator.
    Horloge horloge;
    BoiteMessage message;
    Hasard hasard;

    QString entete_http;
    EnteteEncode entete_encode;
    Chemins chemins;
    Reglages reglages;
    Tls tls;
    ChampsFenetre fenetre;
    Requete requete;
    Acces acces;
    Pauses pauses;
    LimitesEntrees limites;  // what one source can write to the error log and the journals
    Acceptees acceptees;
    AppareilsConnus connus;
    PageJournal page_journal;
    std::unique_ptr<CopiesFichiers> fichiers_servis;  // the small files of the served folder, as last read
    Catalogue catalogue;
    Connexions connexions;

    std::unique_ptr<SocketsHttp> HTTP_serveur;
    // The commands started and still running, and the launches, started off the event
    // thread in the order confirmed (the launcher keeps its children in `enfants`).
    std::unique_ptr<Enfants> enfants;
    std::unique_ptr<Lanceur> lanceur;
    Executions executions;
    // The month tick (60000 ms), running once the start-up has run.
    QTimer Timer1;
    // The context of the calls posted to the loop on this server's behalf: they go
    // with it.
    QObject appels_differes;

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
