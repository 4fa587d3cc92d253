#include "ui/repertoire.h"

#include "commands/catalogue.h"
#include "core/reglages.h"
#include "core/serveur.h"
#include "platform/texte/texte.h"
#include "serveur/demarrage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>

#include <dirent.h>
#include <unistd.h>

namespace {

// `dossier` is `disque` itself or lies under it.
bool sous_disque(const QString &disque, const QString &dossier)
{
    // The final "/" keeps neighbours apart: "/media/usb" holds "/media/usb/a" but not
    // "/media/usb2". The root holds everything.
    return disque == QLatin1String("/") || dossier == disque || dossier.startsWith(avec_barre_finale(disque));
}

// Mounts that hold no user data: kernel interfaces, memory, packages, the system's own.
bool montage_systeme(const QStorageInfo &volume)
{
    static const QSet<QByteArray> types = {
        "autofs", "binfmt_misc", "bpf", "cgroup", "cgroup2", "configfs", "debugfs", "devpts",
        "devtmpfs", "efivarfs", "fusectl", "hugetlbfs", "mqueue", "nsfs", "overlay", "proc",
        "pstore", "ramfs", "rpc_pipefs", "securityfs", "squashfs", "sysfs", "tmpfs", "tracefs",
        "fuse.gvfsd-fuse", "fuse.portal"};
    // The type catches pseudo file systems wherever they are mounted; the paths below catch
    // ordinary ones in system places, such as a FAT volume on "/boot/efi".
    if (types.contains(volume.fileSystemType()))
        return true;
    const QString chemin = volume.rootPath();
    // "/run/media/" is spared because desktops mount removable disks there.
    for (const char *systeme : {"/proc", "/sys", "/dev", "/boot", "/snap", "/var/snap", "/run"})
        if (sous_disque(QLatin1String(systeme), chemin) && !chemin.startsWith(QLatin1String("/run/media/")))
            return true;
    return false;
}

} // namespace

void chargement_repertoire(Serveur &s)
{
    s.fenetre.repertoire_Label2 = s.reglages.rep_commandes;
    rafraichit_fenetre(s);
}

void changement_dossier(Serveur &s, const QString &dossier)
{
    s.fenetre.repertoire_Label2 = avec_barre_finale(dossier);
    rafraichit_fenetre(s);
}

bool validation_repertoire(Serveur &s)
{
    const QString choisi = sans_espaces_autour(s.fenetre.repertoire_Label2);
    if (choisi.isEmpty()) {
        s.message(message_choix_vide);
        return false;
    }
    // Set before the save and the reload, which receive only `s` and so must find the new folder
    // in it.
    s.reglages.rep_commandes = choisi;
    // A refusal of the main window's fields stops the save, not the reload.
    enregistre_reglages(s);
    charge_commandes(s);
    // What the start-up said of the commands folder now holds for the new one.
    if (!s.fenetre.faits_demarrage.isEmpty())
        note_faits_demarrage(s);
    rafraichit_fenetre(s);
    return true;
}

QString avec_barre_finale(const QString &chemin)
{
    return chemin.endsWith(u'/') ? chemin : chemin + u'/';
}

QStringList liste_disques()
{
    QStringList montages;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        const QString chemin = volume.rootPath();
        // The root is skipped here because it is added by hand below, ahead of the sorted mounts.
        if (!volume.isValid() || !volume.isReady() || chemin == QLatin1String("/") || montage_systeme(volume)
            || !QFileInfo(chemin).isDir())
            continue;
        montages << chemin;
    }
    montages.sort(Qt::CaseInsensitive);
    QStringList disques;
    const QString maison = QDir::homePath();
    if (maison != QLatin1String("/") && QFileInfo(maison).isDir())
        disques << maison;
    disques << QStringLiteral("/") << montages;
    // Keeps the first occurrence: with the home folder "/home/op" itself a mount beside "/data",
    // the result is "/home/op", "/", "/data".
    disques.removeDuplicates();
    return disques;
}

qsizetype disque_de(const QStringList &disques, const QString &dossier)
{
    qsizetype meilleur = -1;
    for (qsizetype i = 0; i < disques.size(); ++i) {
        // The longest match wins, whatever the order: for "/home/op/docs", both "/" and "/home/op"
        // match and the latter is chosen. At equal length the earlier index stays.
        const bool plus_long = meilleur < 0 || disques.at(i).size() > disques.at(meilleur).size();
        if (sous_disque(disques.at(i), dossier) && plus_long)
            meilleur = i;
    }
    return meilleur;
}

std::optional<QStringList> sous_dossiers(const QString &dossier)
{
    const QByteArray local = QFile::encodeName(dossier);
    // entryList returns an empty list both for an empty folder and for one it cannot read; opening
    // the folder first tells the two apart.
    DIR *flux = ::opendir(local.constData());
    if (!flux)
        return std::nullopt;
    ::closedir(flux);
    // opendir needs only the read permission; entering the folder takes the execute permission as
    // well.
    if (::access(local.constData(), X_OK) != 0)
        return std::nullopt;
    // Without QDir::Hidden in the filter, folders whose name starts with a dot are left out.
    return QDir(dossier).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}
