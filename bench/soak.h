// The soak client's shared pieces: its options, its mix of requests, the answers it expects and its reading of
// the server's files.
#pragma once

#include "outils.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct options {
    int port = 0;
    long pid = 0;
    std::string dossier;          // the server's program folder, ending with "/"
    long connexions = 100000;     // connections of the mix, both lanes together
    int concurrence = 50;
    long tenues = 10000;
    int sources = 16;
    double duree_max = 570;       // seconds, the settle wait included
    double repos = 15;            // seconds between the clients' departure and the last readings
    std::string formule = "1+2*3";
    std::string site = "Soak";
    std::string commande = "soak.bat";
    std::string sortie_commande = "lignes_soak.txt";  // what the command appends to, in actions/
    std::string fichier = "soak.htm";
};

// What a kind of request must get back.
enum class forme : uint8_t {
    exacte,     // these bytes, then the client closes (the server holds the connection for its delayed close)
    avec_code,  // these bytes with six digits 1-9 at pos_code, then the client closes
    puis_fin,   // these bytes, then the server's close
    journal,    // octets, entries beginning with "<br>", fin, then the server's close
    rien,       // no byte, the server's close at once
};
struct attendu {
    forme f = forme::rien;
    std::string octets, fin;
    size_t pos_code = 0;
};

// Every answer the routes give, built from the server's own folder and settings.
struct reponses {
    attendu fichier, erreur, page, confirmation, journal, rien;
};

// The error-log entries that the routes write, by the start of their message.
enum categorie : uint8_t { aucune, fichier_absent, ni_get, post_ailleurs, courte, code_refuse, traitement,
                           nb_categories };
extern const char *const noms_categories[nb_categories];

// What the error log holds: entries by category, delayed-close pairs, missing-file paths, the unexpected.
struct bilan_log {
    long par_categorie[nb_categories] = {};
    long paires_fermeture = 0, inattendues = 0;
    std::map<std::string, long> chemins;
    std::string exemple;  // the start of the first unexpected entry
};

// The statuses of the text journals and the entry lines of the HTML ones.
struct bilan_journaux {
    long ok = 0, nok = 0, fins = 0, autres = 0, lignes_htm = 0;  // fins: "fin code 0" end entries
};

enum genre : uint8_t { fichier, page_erreur, absent, journal, tronquee, methode, post_autre, sans_referer,
                       page_commande, juste, faux_code, appareil_inconnu, hors_plage, tenue, nb_genres };

// One kind of request: its variants, taken in turn, its answer, its log entry and its counts.
struct espece {
    const char *nom = "";
    std::vector<std::string> requetes, chemins;  // chemins: the path a missing-file entry names, per variant
    const attendu *reponse = nullptr;
    categorie entree = aucune;
    long prochaine = 0, envoyees = 0, justes = 0, fausses = 0, perdues = 0;
    std::vector<long> par_variante;
};

// The answers: totals of the mix (held fetches apart) and the per-kind counts as key=value pairs.
struct totaux {
    long envoyees = 0, justes = 0, fausses = 0, perdues = 0;
    long attendues[nb_categories] = {};
    std::map<std::string, long> chemins;
    std::string detail;
};

// Describes every kind of request and the parallel lanes' mix, in a fixed shuffled order.
void prepare_especes(const options &o, const reponses &r, espece especes[nb_genres], std::vector<genre> &cycle);
// Adds up the counts of every kind (the held fetches apart from the mix's total).
totaux additionne(const espece especes[nb_genres]);
// The whole file, empty when it cannot be read.
std::string lit_fichier(const std::string &chemin);
// True while the process exists and is not a zombie.
bool processus_vivant(long pid);
// The server's field-wise reading of a text.
std::string par_champs(const std::string &texte);
// Fills r from the files of o.dossier; false with a reason when the templates hold no place for the code.
bool prepare_reponses(const options &o, reponses &r, std::string &raison);
// Reads every "*_erreur.txt" of the folder and sorts its entries.
bilan_log lit_log(const std::string &dossier);
// Reads every journal of the folder.
bilan_journaux lit_journaux(const std::string &dossier);
// The current local month, yyyy-mm.
std::string mois_courant();
// The number of line ends in a file (0 when it is missing).
long compte_lignes(const std::string &chemin);
