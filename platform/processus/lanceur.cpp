#include "platform/processus/lanceur.h"

#include <csignal>
#include <unistd.h>
#include <pthread.h>

struct Lanceur::Demande {
    QString dossier;
    QString nom;
    QByteArray sortie;
    std::vector<QByteArray> a_retirer;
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
    if (fils_.empty())
        return;
    attend_tout(false);
    {
        std::lock_guard<std::mutex> garde(verrou_);
        fin_ = true;
    }
    travail_.notify_all();
    for (std::thread &fil : fils_)
        fil.join();
}

void Lanceur::demarre_fils()
{
    // The threads take no signal: the relays and the default actions stay with the
    // event thread (a child gets default dispositions and an empty mask of its own).
    sigset_t tous, avant;
    sigfillset(&tous);
    pthread_sigmask(SIG_SETMASK, &tous, &avant);
    for (size_t i = 0; i < fils_max; ++i)
        fils_.emplace_back([this] { boucle(); });
    pthread_sigmask(SIG_SETMASK, &avant, nullptr);
}

bool Lanceur::demande(const QString &dossier, const QString &nom, const QByteArray &sortie, IssueLancement au_depart,
                      SuiteCommande a_la_fin, std::vector<QByteArray> a_retirer)
{
    if (fils_.empty())
        demarre_fils();
    auto d = std::make_unique<Demande>();
    d->dossier = dossier;
    d->nom = nom;
    d->sortie = sortie;
    d->a_retirer = std::move(a_retirer);
    d->au_depart = std::move(au_depart);
    d->a_la_fin = std::move(a_la_fin);
    {
        std::lock_guard<std::mutex> garde(verrou_);
        if (file_.size() >= capacite)
            return false;
        file_.push_back(std::move(d));
    }
    travail_.notify_one();
    return true;
}

size_t Lanceur::en_cours() const
{
    std::lock_guard<std::mutex> garde(verrou_);
    return file_.size() + en_vol_.size() + faits_.size();
}

void Lanceur::boucle()
{
    std::unique_lock<std::mutex> garde(verrou_);
    for (;;) {
        travail_.wait(garde, [this] { return fin_ || !file_.empty(); });
        if (file_.empty())
            return;  // the end, with nothing left to start
        // Taken and placed under the same lock: en_vol_ keeps the launch order.
        auto fait = std::make_unique<Fait>();
        fait->demande = std::move(file_.front());
        file_.pop_front();
        Fait &le_mien = *fait;
        en_vol_.push_back(std::move(fait));
        garde.unlock();
        demarre_fichier(le_mien.demande->dossier, le_mien.demande->nom, le_mien.demande->sortie, le_mien.depart);
        // After the start, which its outcome's wait does not hold up.
        for (const QByteArray &chemin : le_mien.demande->a_retirer)
            ::unlink(chemin.constData());
        garde.lock();
        le_mien.connu = true;
        // The outcomes known, in launch order: a start that ends before the one
        // before it waits for it.
        bool livres = false;
        while (!en_vol_.empty() && en_vol_.front()->connu) {
            faits_.push_back(std::move(en_vol_.front()));
            en_vol_.pop_front();
            livres = true;
        }
        if (!livres)
            continue;
        // One posted call hands every outcome that is ready by the time it runs.
        if (!livraison_due_) {
            livraison_due_ = true;
            QMetaObject::invokeMethod(&contexte_, [this] { livre(true); }, Qt::QueuedConnection);
        }
        if (file_.empty() && en_vol_.empty())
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
        const Depart &depart = fait->depart;
        if (depart.resultat == 33)
            enfants_.suit(depart.pid, depart.debut, avec_suites ? std::move(d.a_la_fin) : SuiteCommande());
        if (avec_suites && d.au_depart)
            d.au_depart(depart);
    }
}

void Lanceur::attend_tout(bool avec_suites)
{
    if (fils_.empty())
        return;
    {
        std::unique_lock<std::mutex> garde(verrou_);
        vide_.wait(garde, [this] { return file_.empty() && en_vol_.empty(); });
    }
    livre(avec_suites);
}
