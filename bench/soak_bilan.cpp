// The soak client's mix of requests, its expected answers and its reading of the server's error log,
// journals and files.
#include "soak.h"

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace {

// Starts each expected answer that has bytes. The space before the first CR LF belongs to the
// expected bytes, and the empty line follows at once, with no header between.
const std::string entete = "HTTP/1.0 200 OK \r\n\r\n";

// Indexed by categorie, so the order must follow that enum. Trailing blanks count: lit_log takes
// what follows a prefix as the path. The accents are Latin-1 bytes; a hex escape swallows any hex
// digit after it, so a letter a to f there would need a split literal.
const char *const messages[nb_categories] = {
    "", "fichier non attendu 2   ", "Ni GET Ni post ", "Post non attendu ",
    "demande HTTP de longueur inf\xe9rieure \xe0 3       ", "code non accept\xe9 ", "erreur dans le traitement "};

// The lines of a text whose lines end with CR LF.
std::vector<std::string> lignes(const std::string &t)
{
    std::vector<std::string> r;
    // A final CR LF adds no empty line, and a last line without one is kept: "a\r\nb" and
    // "a\r\nb\r\n" both give "a" and "b". A lone LF stays inside its line.
    size_t p = 0;
    while (p < t.size()) {
        size_t q = t.find("\r\n", p);
        if (q == std::string::npos)
            q = t.size();
        r.push_back(t.substr(p, q - p));
        p = q + 2;
    }
    return r;
}

// The files of a folder whose names start with `debut` and end with `fin`, sorted.
std::vector<std::string> fichiers(const std::string &dossier, const std::string &debut, const std::string &fin)
{
    // A folder that cannot be opened gives an empty list. Names are appended to `dossier` as it
    // stands, so it must end with "/". A name made of just `debut` and `fin` is left out.
    std::vector<std::string> r;
    if (DIR *d = opendir(dossier.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > debut.size() + fin.size() && n.starts_with(debut) && n.ends_with(fin))
                r.push_back(dossier + n);
        }
        closedir(d);
    }
    // readdir gives no fixed order, and entrees_log joins undated lines to the entry before them,
    // even across files, so the order must be stable.
    std::sort(r.begin(), r.end());
    return r;
}

// The message of each entry of the error logs, its later lines joined to it by CR LF. An entry begins
// with the long date, " * ", the long time and "*****: "; neither the date nor the time holds a star.
std::vector<std::string> entrees_log(const std::string &dossier)
{
    std::vector<std::string> entrees;
    for (const auto &f : fichiers(dossier, "", "_erreur.txt"))
        for (const std::string &l : lignes(lit_fichier(f))) {
            // In "D * T*****: msg", e is the blank before the first star and m the start of the
            // five stars. The first star must be at e + 1 and the next one at m, so stars inside a
            // message do not matter. The message starts 7 characters after m.
            const size_t e = l.find(" * ");
            const size_t m = e == std::string::npos ? e : l.find("*****: ", e + 3);
            if (e != std::string::npos && e > 0 && m != std::string::npos && l.find('*') == e + 1
                && l.find('*', e + 3) == m)
                entrees.push_back(l.substr(m + 7));
            else if (!entrees.empty())
                entrees.back() += "\r\n" + l;
            else
                entrees.push_back("(no date) " + l);
        }
    return entrees;
}

void decrit(espece especes[], genre g, const char *nom, const attendu &a, categorie c,
            std::vector<std::string> requetes,
            std::vector<std::string> chemins = {})
{
    // Keeps the address of `a`, not a copy, so the reponses object must outlive the table. A kind
    // without requests still gets one slot in par_variante.
    espece &e = especes[g];
    e.nom = nom;
    e.reponse = &a;
    e.entree = c;
    e.requetes = std::move(requetes);
    e.chemins = std::move(chemins);
    e.par_variante.assign(std::max<size_t>(1, e.requetes.size()), 0);
}

} // namespace

// Same order as categorie. The array is const, and it is the extern declaration in the header that
// lets other sources link to it.
const char *const noms_categories[nb_categories] = {"", "missing", "method", "post_elsewhere", "short",
                                                    "refused_code", "processing_error"};

std::string lit_fichier(const std::string &chemin)
{
    // Binary mode keeps CR LF as it is, which the byte comparisons and lignes rely on. A missing
    // file and an empty one look the same to the caller.
    std::ifstream f(chemin, std::ios::binary);
    std::ostringstream o;
    o << f.rdbuf();
    return o.str();
}

bool processus_vivant(long pid)
{
    // Signal 0 delivers nothing and only checks that the process can be signalled; a process of
    // another user that refuses it therefore counts as gone.
    if (kill(static_cast<pid_t>(pid), 0) != 0)
        return false;
    // A zombie still answers kill, so its state has to be read. The process name stands in
    // parentheses and may itself hold ") ", hence the search from the end; the state letter comes
    // right after.
    const std::string stat = lit_fichier("/proc/" + std::to_string(pid) + "/stat");
    const size_t p = stat.rfind(") ");
    return p != std::string::npos && p + 2 < stat.size() && stat[p + 2] != 'Z' && stat[p + 2] != 'X';
}

// Fields end at a comma, CR, LF or CR LF; blanks before a field are skipped; a field opened by a double
// quote runs to the next one, and what follows that quote up to the delimiter is dropped.
std::string par_champs(const std::string &t)
{
    // The kept fields are joined without their delimiters: a, "b,c"x,d gives ab,cd, since the
    // comma inside the quotes stays and the x after them is dropped.
    std::string r;
    size_t p = 0;
    const auto delimiteur = [&](size_t q) { return std::min(t.find_first_of(",\r\n", q), t.size()); };
    // Steps past one delimiter, taking CR LF as a single one, and stays at the end of the text
    // when there is none.
    const auto saute = [&](size_t q) {
        if (q >= t.size())
            return t.size();
        return q + (t[q] == '\r' && q + 1 < t.size() && t[q + 1] == '\n' ? 2 : 1);
    };
    for (;;) {
        while (p < t.size() && t[p] == ' ')
            ++p;
        if (p >= t.size())
            return r;
        if (t[p] == '"') {
            const size_t q = t.find('"', p + 1);
            // With no closing quote the rest of the text is taken whole, delimiters included.
            if (q == std::string::npos)
                return r + t.substr(p + 1);
            r += t.substr(p + 1, q - p - 1);
            p = saute(delimiteur(q + 1));
        } else {
            const size_t q = delimiteur(p);
            r += t.substr(p, q - p);
            p = saute(q);
        }
    }
}

std::string mois_courant()
{
    const time_t t = time(nullptr);
    tm l{};
    localtime_r(&t, &l);
    char b[16];
    std::strftime(b, sizeof b, "%Y-%m", &l);
    return b;
}

bool prepare_reponses(const options &o, reponses &r, std::string &raison)
{
    const std::string &d = o.dossier;
    // A file that cannot be read gives no error here: the expected answer is then the header
    // alone.
    r.fichier = {forme::exacte, entete + par_champs(lit_fichier(d + o.fichier)), {}, 0};
    r.erreur = {forme::exacte, entete + par_champs(lit_fichier(d + "t_err.htm")), {}, 0};
    // The command page: the templates read whole, the code after the last marker "clef--" and the one
    // character that follows it, in place of what stands up to the next "<".
    std::string page = lit_fichier(d + "debut_page1.dat") + " " + o.site + " " + lit_fichier(d + "suite_page1.dat")
                       + "Commande : <option>" + o.commande + "</option>\r\n" + lit_fichier(d + "fin_page.dat");
    const std::string marque = "clef--";
    // The search starts at the last place where the marker and one more character still fit, and
    // the size test keeps the unsigned subtraction from wrapping.
    const size_t p = page.size() > marque.size() ? page.rfind(marque, page.size() - marque.size() - 1)
                                                 : std::string::npos;
    const size_t q = p == std::string::npos ? p : page.find('<', p);
    if (p == std::string::npos || p == 0 || q == std::string::npos || q + marque.size() >= page.size()) {
        raison = "the command page templates hold no place for the code";
        return false;
    }
    // With "xxclef--=12</b>" opening the page, p is 2: the first 9 characters stay, six zeros
    // replace "12", and the page resumes at "<". The zeros only hold the place, as the digits
    // expected there are 1 to 9. The header is 20 bytes, so pos_code is 29.
    page = page.substr(0, p + marque.size() + 1) + "000000" + page.substr(q);
    r.page = {forme::avec_code, entete + page, {}, entete.size() + p + marque.size() + 1};
    const std::string trait = "<hr color=\"#008080\" width=\"400\" size=\"4\" align=\"left\">";
    r.confirmation = {forme::puis_fin, entete +
        "<html><meta name=\"viewport\" content=\"width=device-width\"><head><title>commande effectu\xe9</title>"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\"><body bgcolor=\"#00FF00\">"
        "</head><body>" + trait + "<p><b>Votre commande : </b>  commande: " + o.commande
        + "<b>&nbsp;&nbsp;&nbsp;&nbsp;a \xe9t\xe9 prise en compte</b> <p><a href=\"domotique.htm\">nouvelle "
        "commande </a><br><a href=\"journal.htm\">journal </a></p><p>&nbsp;</p>" + trait + "</body></html>", {}, 0};
    const std::string regle = "<hr color=\"#0000FF\" width=\"400\" size=\"4\" align=\"left\">";
    // Split in two because the entries between both parts vary: octets stops after the heading and
    // fin starts at the closing rule. The month is the one current when this function runs.
    r.journal = {forme::journal, entete +
        "<html><meta name=\"viewport\" content=\"width=device-width\"><head><title>journal " + mois_courant()
        + "  </title><body bgcolor=\"#00FFFF\"></head><body><p>" + regle
        + "   <p align=\"left\"><b><font size=\"4\">Journal " + o.site + "  </font></b><br>",
        regle + "<p>&nbsp;</p></body></html>", 0};
    // Clears what an earlier call may have left; the default form is the close without a byte.
    r.rien = {};
    return true;
}

void prepare_especes(const options &o, const reponses &rep, espece especes[], std::vector<genre> &cycle)
{
    const std::string hote = "127.0.0.1:" + std::to_string(o.port), ici = "http://" + hote + "/";
    const std::string f = "/" + o.fichier, r = o.dossier;
    const std::string corps = "Device=" + o.commande + "&Code=1";
    const std::string longueur = "Content-Length: " + std::to_string(corps.size()) + "\r\n";
    // `entetes` must be empty or end with CR LF, since Content-Length follows directly. For
    // soak.bat the body is "Device=soak.bat&Code=1", 22 bytes.
    const auto post = [&](const std::string &entetes) {
        return "POST /domotique.htm HTTP/1.1\r\nHost: " + hote + "\r\n" + entetes + longueur + "\r\n" + corps;
    };
    decrit(especes, fichier, "file", rep.fichier, aucune, {"GET " + f + " HTTP/1.0\r\n\r\n"});
    decrit(especes, page_erreur, "error_page", rep.erreur, aucune,
           {"GET /t_err.htm HTTP/1.1\r\nHost: " + hote + "\r\n\r\n"});
    // Both lists run in parallel: the path at index v is the one the log must name for request v.
    // It is not always the requested one, as the second pair shows.
    decrit(especes, absent, "missing", rep.erreur, fichier_absent,
           {"GET /absent_soak.htm HTTP/1.0\r\n\r\n", "GET /a HTTP/1.0\r\n\r\n", "GET /TORVANE.INI HTTP/1.0\r\n\r\n",
            "GET /domotique.htm?x=1 HTTP/1.0\r\n\r\n", "GET /a..b HTTP/1.0\r\n\r\n"},
           {r + "absent_soak.htm", r + "t_err", r + "TORVANE.INI", r + "domotique.htm?x=1", r + "a..b"});
    decrit(especes, journal, "journal", rep.journal, aucune,
           {"GET /journal.htm HTTP/1.1\r\nHost: " + hote + "\r\n\r\n"});
    decrit(especes, tronquee, "short", rep.rien, courte, {"G", "GE", "GET", "\r\n"});
    decrit(especes, methode, "method", rep.rien, ni_get,
           {"HEAD " + f + " HTTP/1.0\r\n\r\n", "get " + f + " HTTP/1.0\r\n\r\n", "OPTIONS * HTTP/1.1\r\n\r\n",
            "PUT " + f + " HTTP/1.0\r\nContent-Length: 0\r\n\r\n", "\r\nGET " + f + " HTTP/1.0\r\n\r\n"});
    // Each Referer names this host but something other than exactly domotique.htm; a query string
    // is enough to differ.
    decrit(especes, post_autre, "post_elsewhere", rep.rien, post_ailleurs,
           {post("Referer: " + ici + "journal.htm\r\n"), post("Referer: " + ici + "x/\r\n"),
            post("Referer: " + ici + "domotique.htm?x=1\r\n")});
    // The second variant has a misspelt header name and must be treated as if the Referer were
    // absent.
    decrit(especes, sans_referer, "no_referer", rep.rien, traitement,
           {post(""), post("Referrer: " + ici + "domotique.htm\r\n")});
    decrit(especes, page_commande, "command_page", rep.page, aucune,
           {"GET /domotique.htm HTTP/1.1\r\nHost: " + hote + "\r\n\r\n"});
    // This kind and the next three get no request text here, only their answer and log entry.
    decrit(especes, juste, "right", rep.confirmation, aucune, {});
    decrit(especes, faux_code, "wrong_code", rep.erreur, code_refuse, {});
    decrit(especes, appareil_inconnu, "unknown_device", rep.erreur, code_refuse, {});
    decrit(especes, hors_plage, "out_of_range", rep.rien, traitement, {});
    // Same request and answer as `fichier`, but a kind of its own so that additionne can keep its
    // sends out of the mix's total.
    decrit(especes, tenue, "held", rep.fichier, aucune, {"GET " + f + " HTTP/1.0\r\n\r\n"});
    // The parallel mix per 100: files and refusals mostly, the journal page (which grows) less often.
    const std::pair<genre, int> parts[] = {{fichier, 30}, {page_erreur, 6}, {absent, 12}, {journal, 4},
                                           {tronquee, 10}, {methode, 14}, {post_autre, 12}, {sans_referer, 12}};
    // The parts add up to 100 and are appended, so `cycle` should come in empty. The command page,
    // the four kinds that follow it and the held fetches are not in the mix.
    for (const auto &[g, n] : parts)
        cycle.insert(cycle.end(), static_cast<size_t>(n), g);
    // The constant seed repeats the same order from run to run with the same standard library.
    std::mt19937 hasard(20240601u);
    std::shuffle(cycle.begin(), cycle.end(), hasard);
}

totaux additionne(const espece especes[])
{
    totaux t;
    for (int g = 0; g < nb_genres; ++g) {
        const espece &e = especes[g];
        // Only the sends leave the held fetches out; the right, wrong and lost counts below
        // include them.
        if (g != tenue)
            t.envoyees += e.envoyees;
        t.justes += e.justes;
        t.fausses += e.fausses;
        t.perdues += e.perdues;
        t.attendues[e.entree] += e.envoyees;
        // par_variante needs at least as many slots as there are paths. Unused variants are
        // skipped so that no path appears with a zero count.
        for (size_t v = 0; v < e.chemins.size(); ++v)
            if (e.par_variante[v])
                t.chemins[e.chemins[v]] += e.par_variante[v];
        // Each pair starts with a blank, and bad_ gives wrong/lost: " n_file=30 bad_file=1/2".
        t.detail += std::string(" n_") + e.nom + "=" + std::to_string(e.envoyees);
        if (e.fausses || e.perdues)
            t.detail += std::string(" bad_") + e.nom + "=" + std::to_string(e.fausses) + "/"
                        + std::to_string(e.perdues);
    }
    return t;
}

bilan_log lit_log(const std::string &dossier)
{
    const std::vector<std::string> entrees = entrees_log(dossier);
    bilan_log b;
    const std::string fermeture = "HTTP-serveur_sub  close error     ";
    for (size_t i = 0; i < entrees.size(); ++i) {
        const std::string &m = entrees[i];
        int c = aucune;
        // Starts at 1 because the empty text of `aucune` would match everything. The short-request
        // message must match whole, the others by their start.
        for (int k = 1; k < nb_categories && c == aucune; ++k)
            if (m.starts_with(messages[k]) && (k != courte || m == messages[k]))
                c = k;
        if (c == fichier_absent)
            ++b.chemins[m.substr(std::strlen(messages[c]))];
        if (c != aucune) {
            // The message must be the prefix, at least one digit, then "**", and the next entry
            // must be identical. Three in a row make one pair and one unexpected entry.
            ++b.par_categorie[c];
        } else if (m.starts_with(fermeture) && m.ends_with("**") && m.size() > fermeture.size() + 2
                   && m.find_first_not_of("0123456789", fermeture.size()) == m.size() - 2
                   && i + 1 < entrees.size() && entrees[i + 1] == m) {
            ++b.paires_fermeture;  // a delayed close that outlived its connection: two entries in a row
            ++i;
        } else if (++b.inattendues == 1) {
            b.exemple = m.substr(0, 100);
        }
    }
    return b;
}

bilan_journaux lit_journaux(const std::string &dossier)
{
    bilan_journaux b;
    for (const auto &f : fichiers(dossier, "journal_", ".txt"))
        for (const std::string &l : lignes(lit_fichier(f))) {
            // The status stands between the two marks, the first being 6 characters long. A line
            // lacking either mark gets an empty status and falls under `autres`.
            const size_t p = l.find("  *** "), q = l.find(" pour  commande : ");
            std::string statut = p != std::string::npos && q != std::string::npos && q > p + 6
                                     ? l.substr(p + 6, q - p - 6) : "";
            // An all-blank status is emptied here, and the next line then erases from 0, since
            // npos + 1 wraps to 0.
            statut.erase(0, statut.find_first_not_of(' '));
            statut.erase(statut.find_last_not_of(' ') + 1);
            (statut == "OK"                ? b.ok
             : statut == "NOK_erreur code" ? b.nok
             : statut == "fin code 0"      ? b.fins
                                           : b.autres) += 1;
        }
    for (const auto &f : fichiers(dossier, "journal_", ".htm"))
        for (const std::string &l : lignes(lit_fichier(f)))
            b.lignes_htm += l.starts_with("<br>");
    return b;
}

long compte_lignes(const std::string &chemin)
{
    // Counts LF bytes, so both LF and CR LF endings work, and a last line without an end is not
    // counted.
    const std::string t = lit_fichier(chemin);
    return static_cast<long>(std::count(t.begin(), t.end(), '\n'));
}
