// Private-profile (INI) files: read and write one key of one section, touching no
// other byte of the file. Text is ISO-8859-1 on disk, lines end with CR LF.
#pragma once

#include <QList>
#include <QString>
#include <utility>

// The value of key `cle` in section `section` of `fichier`, cut to taille - 1
// characters; `defaut` (its trailing blanks dropped) when the file, the section or the
// key is missing; the empty text for "key=". Names match without regard to case.
QString lit_profil(const QString &section, const QString &cle, const QString &defaut,
                   int taille, const QString &fichier);

// Why `fichier` cannot be read as a profile: empty when it is read whole, or when
// nothing at all stands under its name (a missing file reads as every default);
// otherwise the reason (no permission, a folder, a pipe, a link that leads nowhere).
QString profil_illisible(const QString &fichier);

// Sets key `cle` of `section` to `valeur`: replaces the key's line, or inserts
// "key=value" after the section's last non-blank line, or appends the section; creates
// the file when missing. Written through a temporary file and a rename, so a crash
// leaves the old or the new file; a file with several names is written in place, its
// room reserved first, so that a full disk leaves it as it was. False when the file
// cannot be written, the old one then whole; *raison, when given, says why.
bool ecrit_profil(const QString &section, const QString &cle, const QString &valeur,
                  const QString &fichier, QString *raison = nullptr);
// Sets the keys (name, value) of `section` in turn, to the bytes that as many
// ecrit_profil calls would leave, by one write: the file gets them all or stays as it
// was. Nothing written for no key. False and *raison as ecrit_profil.
bool ecrit_profil_cles(const QString &section, const QList<std::pair<QString, QString>> &cles,
                       const QString &fichier, QString *raison = nullptr);
