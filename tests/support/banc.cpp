#include "support/banc.h"

#include "platform/processus/lanceur.h"
#include "platform/reseau/sockets.h"
#include "serveur/demarrage.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void copie_arbre(const QString &source, const QString &cible)
{
    QDir().mkpath(cible);
    QDirIterator it(source, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString chemin = it.next();
        // The path below the source is kept: for source /d, the file /d/actions/x.htm lands in
        // cible/actions/x.htm.
        const QString relatif = QDir(source).relativeFilePath(chemin);
        if (it.fileInfo().isDir())
            QDir().mkpath(cible + u'/' + relatif);
        else
            QFile::copy(chemin, cible + u'/' + relatif);
    }
}

} // namespace

// Draws ports from 20000 to 31999 (bounded excludes 12000) until a trial bind succeeds. The trial
// socket is closed at once, so nothing reserves the port afterwards; callers must be ready to
// retry with another.
int port_libre()
{
    // Below the range the system gives outgoing connections: thousands of test clients
    // come and go meanwhile, and one of them could take a port between this check and
    // the listener's bind.
    for (;;) {
        const int port = 20000 + QRandomGenerator::global()->bounded(12000);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // On Linux this lets a port count as free while old connections on it linger in TIME_WAIT;
        // a port with a live listener is still refused.
        const int oui = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &oui, sizeof oui);
        sockaddr_in adresse {};
        adresse.sin_family = AF_INET;
        adresse.sin_port = htons(static_cast<uint16_t>(port));
        adresse.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool libre = ::bind(fd, reinterpret_cast<sockaddr *>(&adresse), sizeof adresse) == 0;
        ::close(fd);
        if (libre)
            return port;
    }
}

namespace {

} // namespace

Banc::Banc(bool donnees) : maintenant(QDate(2024, 3, 5), QTime(14, 5, 9))
{
    // These lambdas capture this and read the fields at each call, so a changed maintenant or
    // instant takes effect at the next reading.
    s.message = [this](const QString &texte) { messages << texte; };
    s.horloge.maintenant = [this] { return maintenant; };
    s.horloge.monotone = [this] { return instant; };
    // Fixed, so that day and month names come out in French whatever the locale of the machine.
    s.horloge.locale = QLocale(QLocale::French, QLocale::France);
    s.connexions.tick = std::chrono::milliseconds(10);
    // The tests read the fields a window follows.
    s.fenetre.montree = true;
    if (donnees)
        copie_arbre(qEnvironmentVariable("TORVANE_DATA"), dossier.path());
}

QString Banc::chemin(const QString &nom) const
{
    return dossier.path() + u'/' + nom;
}

QByteArray Banc::lit(const QString &nom) const
{
    QFile f(chemin(nom));
    // A missing file reads as empty, so a caller cannot tell the two apart here.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Banc::ecrit(const QString &nom, const QByteArray &octets) const
{
    QFile f(chemin(nom));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(octets);
}

// Each of the five attempts rewrites torvane.ini with a new port, because another process may take
// one between port_libre and the server's own bind. The extra settings follow port_ecoute in the
// same section.
bool Banc::demarre(const QByteArray &reglages)
{
    for (int essai = 0; essai < 5; ++essai) {
        // Never the port_tls the settings give: the two would be refused as the same port.
        int port = port_libre();
        // The CR LF in the pattern makes the whole number match, so a port_tls line in reglages
        // needs that ending to be noticed.
        while (reglages.contains("port_tls=" + QByteArray::number(port) + "\r\n"))
            port = port_libre();
        ecrit(QStringLiteral("torvane.ini"),
              "[WEB]\r\nport_ecoute=" + QByteArray::number(port) + "\r\n" + reglages);
        if (demarrage(s, dossier.path()))
            return true;
    }
    return false;
}

int Banc::port() const
{
    // Dereferences HTTP_serveur, so call it only after demarre has returned true.
    return s.HTTP_serveur->port_effectif(0);
}

QByteArray Banc::journal_erreurs() const
{
    return lit(maintenant.toString(QStringLiteral("yyyy-MM")) + QStringLiteral("_erreur.txt"));
}

// Splits the log at the heading of an entry, built from the clock as it stands at the call.
// Entries written at another injected time are not split off: call this before moving maintenant.
QStringList Banc::entrees_erreurs() const
{
    const QString texte = QString::fromLatin1(journal_erreurs());
    const QString tete = s.horloge.date_longue() + QStringLiteral(" * ") + s.horloge.heure_longue()
                         + QStringLiteral("*****: ");
    QStringList entrees = texte.split(tete, Qt::SkipEmptyParts);
    for (QString &entree : entrees)
        entree.chop(2); // the entry's own CR LF
    return entrees;
}

void Banc::pompe()
{
    QCoreApplication::processEvents();
    // Null until the server has started; pumping earlier only runs Qt events.
    if (s.HTTP_serveur)
        s.HTTP_serveur->traite();
}

// The condition is tested before the time, so it runs at least once even with ms = 0. It may have
// side effects, as recoit does, and is not called again once it has held. The limit is checked
// between turns, so one slow turn can overrun it.
bool Banc::attends(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer chrono;
    chrono.start();
    while (!condition()) {
        if (chrono.elapsed() > ms)
            return false;
        pompe();
        ::usleep(200);
    }
    return true;
}

// Starts the connection without waiting for it: EINPROGRESS counts as success, and envoie copes
// with a handshake still under way. Any other failure leaves fd_ at -1, which connecte reports as
// false.
Client::Client(Banc &banc, int port, const char *source) : banc_(banc)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Room for a large request in one send, so that it arrives as one request.
    const int tampon = 1 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &tampon, sizeof tampon);
    if (source) {
        // The port stays 0, so the system picks one and only the source address is imposed.
        sockaddr_in locale {};
        locale.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &locale.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&locale), sizeof locale) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
    sockaddr_in adresse {};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(static_cast<uint16_t>(port));
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&adresse), sizeof adresse) != 0 && errno != EINPROGRESS) {
        ::close(fd_);
        fd_ = -1;
    }
}

Client::~Client()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Sends the bytes piece by piece while the server is pumped, within the default limit of attends.
// A full buffer or an unfinished connection is tried again; another error ends the wait silently,
// and the caller learns of it only from the answer.
void Client::envoie(const QByteArray &octets)
{
    qsizetype fait = 0;
    banc_.attends([&] {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would kill the test.
        const ssize_t n = ::send(fd_, octets.constData() + fait, static_cast<size_t>(octets.size() - fait),
                                 MSG_NOSIGNAL);
        if (n > 0)
            fait += n;
        else if (n < 0 && errno != EAGAIN && errno != ENOTCONN)
            return true;
        return fait == octets.size();
    });
}

// Takes in everything available now and returns whether the connection is over. EAGAIN means only
// that nothing more is there yet; a reset sets fin_ just as an orderly close does.
bool Client::recoit()
{
    char tampon[65536];
    for (;;) {
        const ssize_t n = ::recv(fd_, tampon, sizeof tampon, 0);
        if (n > 0) {
            recu_.append(tampon, n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            fin_ = true;
        return fin_;
    }
}

QByteArray Client::lit_jusqu_a_fermeture(int ms)
{
    banc_.attends([this] { return recoit(); }, ms);
    // A confirmation's launch is journalled once the launcher hands its outcome back:
    // a caller that read the answer sees the journals as they then stand.
    banc_.attends([this] { return banc_.s.lanceur->en_cours() == 0; }, ms);
    return recu_;
}

// Returns all bytes received since the connection began, which may be more than taille, or fewer
// after a timeout or a close.
QByteArray Client::lit_au_moins(qsizetype taille, int ms)
{
    banc_.attends([&] { return recoit() || recu_.size() >= taille; }, ms);
    return recu_;
}

void Client::ferme()
{
    ::close(fd_);
    // Keeps the destructor from closing the same number again, which could by then belong to
    // another socket.
    fd_ = -1;
}

// The server sees the end of the request stream while this side can still read the answer.
void Client::demi_ferme()
{
    ::shutdown(fd_, SHUT_WR);
}

void Client::reinitialise()
{
    // Linger on with a delay of 0 makes close drop unsent data and send a reset, so the option
    // must be set before ferme.
    linger l {1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ferme();
}

QByteArray requete(Banc &banc, const QByteArray &octets, int ms, const char *source)
{
    Client client(banc, banc.port(), source);
    client.envoie(octets);
    return client.lit_jusqu_a_fermeture(ms);
}
