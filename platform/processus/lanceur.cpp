#include "platform/processus/lanceur.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

struct Lanceur::Demande {
    QString dossier;
    QString nom;
    IssueLancement au_depart;
    SuiteCommande a_la_fin;
};

struct Lanceur::Fait {
    std::unique_ptr<Demande> demande;
    Depart depart;
    bool connu = false;  // its outcome is in depart.resultat
};

Lanceur::Lanceur(Enfants &enfants) : enfants_(enfants) {}

Lanceur::~Lanceur()
{
    if (!fil_.joinable())
        return;
    attend_tout(false);
    {
        std::lock_guard<std::mutex> garde(verrou_);
        fin_ = true;
        reveille();
    }
    fil_.join();
    if (reveil_ >= 0)
        ::close(reveil_);
}

void Lanceur::demarre_fil()
{
    reveil_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The thread takes no signal: the relays and the default actions stay with the
    // event thread (a child gets default dispositions and an empty mask of its own).
    sigset_t tous, avant;
    sigfillset(&tous);
    pthread_sigmask(SIG_SETMASK, &tous, &avant);
    fil_ = std::thread([this] { boucle(); });
    pthread_sigmask(SIG_SETMASK, &avant, nullptr);
}

void Lanceur::reveille()
{
    if (!endormi_)
        return;
    endormi_ = false;
    const uint64_t un = 1;
    while (reveil_ >= 0 && ::write(reveil_, &un, sizeof un) < 0 && errno == EINTR) {
    }
}

bool Lanceur::demande(const QString &dossier, const QString &nom, IssueLancement au_depart, SuiteCommande a_la_fin)
{
    if (!fil_.joinable())
        demarre_fil();
    auto d = std::make_unique<Demande>();
    d->dossier = dossier;
    d->nom = nom;
    d->au_depart = std::move(au_depart);
    d->a_la_fin = std::move(a_la_fin);
    std::lock_guard<std::mutex> garde(verrou_);
    if (file_.size() >= capacite)
        return false;
    file_.push_back(std::move(d));
    reveille();
    return true;
}

size_t Lanceur::en_cours() const
{
    std::lock_guard<std::mutex> garde(verrou_);
    return file_.size() + occupe_ + faits_.size();
}

void Lanceur::boucle()
{
    std::vector<pollfd> attentes;
    std::unique_lock<std::mutex> garde(verrou_);
    for (;;) {
        // Starts, as many as may be under way.
        while (!file_.empty() && en_vol_.size() < en_vol_max) {
            auto fait = std::make_unique<Fait>();
            fait->demande = std::move(file_.front());
            file_.pop_front();
            ++occupe_;
            garde.unlock();
            if (const int refus = commence_fichier(fait->demande->dossier, fait->demande->nom, fait->depart)) {
                fait->depart.resultat = refus;
                fait->connu = true;
            } else if (fait->depart.descripteur() < 0) {
                fait->connu = true;  // known at once
            }
            en_vol_.push_back(std::move(fait));
            garde.lock();
        }
        // The outcomes known, in launch order.
        size_t livres = 0;
        while (!en_vol_.empty() && en_vol_.front()->connu) {
            faits_.push_back(std::move(en_vol_.front()));
            en_vol_.pop_front();
            ++livres;
        }
        if (livres > 0) {
            occupe_ -= livres;
            // One posted call hands every outcome that is ready by the time it runs.
            if (!livraison_due_) {
                livraison_due_ = true;
                QMetaObject::invokeMethod(&contexte_, [this] { livre(true); }, Qt::QueuedConnection);
            }
            if (file_.empty() && en_vol_.empty())
                vide_.notify_all();
        }
        if (!file_.empty() && en_vol_.size() < en_vol_max)
            continue;
        if (fin_ && file_.empty() && en_vol_.empty())
            return;
        // Waits for an exec under way, or for something new to start.
        attentes.clear();
        attentes.push_back({reveil_, POLLIN, 0});
        for (const auto &fait : en_vol_)
            attentes.push_back({fait->connu ? -1 : fait->depart.descripteur(), POLLIN, 0});
        endormi_ = true;
        garde.unlock();
        // Without its eventfd (no descriptor was left for it), the thread looks again
        // every millisecond instead of being woken.
        const int delai = reveil_ >= 0 ? -1 : 1;
        while (::poll(attentes.data(), attentes.size(), delai) < 0 && errno == EINTR) {
        }
        if (attentes[0].revents != 0) {
            uint64_t n;
            while (::read(reveil_, &n, sizeof n) < 0 && errno == EINTR) {
            }
        }
        for (size_t i = 1; i < attentes.size(); ++i)
            if (attentes[i].revents != 0) {
                Fait &fait = *en_vol_[i - 1];
                acheve_fichier(fait.depart);
                fait.connu = true;
            }
        garde.lock();
        endormi_ = false;
    }
}

void Lanceur::livre(bool avec_suites)
{
    std::deque<std::unique_ptr<Fait>> lot;
    {
        std::lock_guard<std::mutex> garde(verrou_);
        lot.swap(faits_);
        livraison_due_ = false;
    }
    for (auto &fait : lot) {
        Demande &d = *fait->demande;
        const int resultat = fait->depart.resultat;
        if (resultat == 33)
            enfants_.suit(fait->depart.pid, fait->depart.debut, avec_suites ? std::move(d.a_la_fin) : SuiteCommande());
        if (avec_suites && d.au_depart)
            d.au_depart(resultat);
    }
}

void Lanceur::attend_tout(bool avec_suites)
{
    if (!fil_.joinable())
        return;
    {
        std::unique_lock<std::mutex> garde(verrou_);
        vide_.wait(garde, [this] { return file_.empty() && occupe_ == 0; });
    }
    livre(avec_suites);
}
