// Private-profile (INI) files: read and write one key of one section, touching no
// other byte of the file. Text is ISO-8859-1 on disk, lines end with CR LF.
#pragma once

#include <QString>

// The value of key `cle` in section `section` of `fichier`, cut to taille - 1
// characters; `defaut` (its trailing blanks dropped) when the file, the section or the
// key is missing; the empty text for "key=". Names match without regard to case.
QString lit_profil(const QString &section, const QString &cle, const QString &defaut,
                   int taille, const QString &fichier);

// Sets key `cle` of `section` to `valeur`: replaces the key's line, or inserts
// "key=value" after the section's last non-blank line, or appends the section; creates
// the file when missing. Written through a temporary file and a rename, so a crash
// leaves the old or the new file. False when the file cannot be written.
bool ecrit_profil(const QString &section, const QString &cle, const QString &valeur,
                  const QString &fichier);
