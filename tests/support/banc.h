// Test bench: a fresh server in a temporary program folder with the installation
// data, an injected clock, message box and generator, a short delayed-close tick,
// the fields a window follows written as for a window,
// and a loopback client that pumps the server's loop while it waits.
#pragma once

#include "core/serveur.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <functional>

struct Banc {
    QTemporaryDir dossier;
    Serveur s;
    QStringList messages;
    QDateTime maintenant;
    // The injected steady clock (pauses after wrong answers): it stands still unless a
    // test moves it.
    std::chrono::steady_clock::time_point instant{std::chrono::hours(1000)};

    // `donnees`: copy data/ (templates, t_err.htm, actions/) into the folder.
    explicit Banc(bool donnees = true);

    QString chemin(const QString &nom) const;
    QByteArray lit(const QString &nom) const;
    void ecrit(const QString &nom, const QByteArray &octets) const;

    // Writes a settings file whose port is a free loopback port, then starts the
    // server. `reglages` holds extra lines of the section (CR LF ended).
    bool demarre(const QByteArray &reglages = {});
    int port() const;

    // The error log of the injected month, and its entries' messages (each entry's
    // date, time and marker taken off).
    QByteArray journal_erreurs() const;
    QStringList entrees_erreurs() const;

    // Runs the server's loop (Qt events and socket events) once.
    void pompe();
    // Pumps until `condition` holds or `ms` pass; returns the condition.
    bool attends(const std::function<bool()> &condition, int ms = 5000);
};

// A loopback client driven by non-blocking calls; the bench pumps the server while
// it waits.
class Client {
public:
    // `source`: the local IPv4 address to connect from ("127.0.0.2"), or the default.
    Client(Banc &banc, int port, const char *source = nullptr);
    ~Client();
    bool connecte() const { return fd_ >= 0; }
    void envoie(const QByteArray &octets);
    // Reads until the server closes, then until the launches it confirmed are
    // journalled (each wait bounded by `ms`).
    QByteArray lit_jusqu_a_fermeture(int ms = 5000);
    // Reads until at least `taille` bytes arrived (or `ms` pass).
    QByteArray lit_au_moins(qsizetype taille, int ms = 5000);
    bool ferme_par_serveur() const { return fin_; }
    // Orderly close, or a reset (SO_LINGER 0); demi_ferme ends only the sending side.
    void ferme();
    void demi_ferme();
    void reinitialise();

private:
    bool recoit();
    Banc &banc_;
    int fd_ = -1;
    bool fin_ = false;
    QByteArray recu_;
};

// A port a listener on every address can take now, outside the range of the
// system's outgoing ports.
int port_libre();

// One request on a fresh connection, answer read until the server closes; from
// `source` when given.
QByteArray requete(Banc &banc, const QByteArray &octets, int ms = 5000, const char *source = nullptr);
