#include "platform/lanceur.h"

#include <csignal>
#include <pthread.h>

struct Lanceur::Demande {
    QString dossier;
    QString nom;
    const void *proprietaire = nullptr;
    IssueLancement au_depart;
    SuiteCommande a_la_fin;
};

struct Lanceur::Fait {
    std::unique_ptr<Demande> demande;
    int resultat = 0;
    pid_t pid = 0;
    std::chrono::steady_clock::time_point debut;
};

Lanceur::Lanceur() = default;

Lanceur::~Lanceur()
{
    if (!fil_.joinable())
        return;
    attend_tout(false);
    {
        std::lock_guard<std::mutex> garde(verrou_);
        fin_ = true;
    }
    reveil_.notify_one();
    fil_.join();
}

void Lanceur::demarre_fil()
{
    // The thread takes no signal: the relays and the default actions stay with the
    // event thread (a child gets default dispositions and an empty mask of its own).
    sigset_t tous, avant;
    sigfillset(&tous);
    pthread_sigmask(SIG_SETMASK, &tous, &avant);
    fil_ = std::thread([this] { boucle(); });
    pthread_sigmask(SIG_SETMASK, &avant, nullptr);
}

bool Lanceur::demande(const QString &dossier, const QString &nom, const void *proprietaire, IssueLancement au_depart,
                      SuiteCommande a_la_fin)
{
    if (!fil_.joinable())
        demarre_fil();
    auto d = std::make_unique<Demande>();
    d->dossier = dossier;
    d->nom = nom;
    d->proprietaire = proprietaire;
    d->au_depart = std::move(au_depart);
    d->a_la_fin = std::move(a_la_fin);
    {
        std::lock_guard<std::mutex> garde(verrou_);
        if (file_.size() >= capacite)
            return false;
        file_.push_back(std::move(d));
    }
    reveil_.notify_one();
    return true;
}

size_t Lanceur::en_cours() const
{
    std::lock_guard<std::mutex> garde(verrou_);
    return file_.size() + (occupe_ ? 1 : 0) + faits_.size();
}

void Lanceur::boucle()
{
    std::unique_lock<std::mutex> garde(verrou_);
    for (;;) {
        reveil_.wait(garde, [this] { return fin_ || !file_.empty(); });
        if (file_.empty())
            return;  // the end, with nothing left to start
        auto fait = std::make_unique<Fait>();
        fait->demande = std::move(file_.front());
        file_.pop_front();
        occupe_ = true;
        garde.unlock();
        fait->resultat = demarre_fichier(fait->demande->dossier, fait->demande->nom, fait->pid, fait->debut);
        garde.lock();
        occupe_ = false;
        faits_.push_back(std::move(fait));
        // One posted call hands every outcome that is ready by the time it runs.
        if (!livraison_due_) {
            livraison_due_ = true;
            QMetaObject::invokeMethod(&contexte_, [this] { livre(true); }, Qt::QueuedConnection);
        }
        if (file_.empty())
            vide_.notify_all();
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
        if (fait->resultat == 33)
            suit_enfant(fait->pid, fait->debut, d.proprietaire, avec_suites ? std::move(d.a_la_fin) : SuiteCommande());
        if (avec_suites && d.au_depart)
            d.au_depart(fait->resultat);
    }
}

void Lanceur::attend_tout(bool avec_suites)
{
    if (!fil_.joinable())
        return;
    {
        std::unique_lock<std::mutex> garde(verrou_);
        vide_.wait(garde, [this] { return file_.empty() && !occupe_; });
    }
    livre(avec_suites);
}
