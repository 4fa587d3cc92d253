// Private to the files room: a file name in the system's encoding, on the stack when
// it is short, so that reaching a file allocates nothing for its name.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringEncoder>

class NomSysteme {
public:
    explicit NomSysteme(const QString &chemin)
    {
        QStringEncoder codeur(QStringConverter::Utf8);
        if (codeur.requiredSpace(chemin.size()) < static_cast<qsizetype>(sizeof court_)) {
            *codeur.appendToBuffer(court_, chemin) = '\0';
            nom_ = court_;
        } else {
            long_ = QFile::encodeName(chemin);
            nom_ = long_.constData();
        }
    }
    NomSysteme(const NomSysteme &) = delete;
    NomSysteme &operator=(const NomSysteme &) = delete;
    const char *constData() const { return nom_; }

private:
    char court_[512];
    QByteArray long_;
    const char *nom_;
};
