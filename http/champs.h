// Field-wise reading of a sequential text file: comma- and line-delimited fields, joined
// with nothing between them. Works on bytes (ISO-8859-1, one byte per character).
#pragma once

#include <QByteArray>
#include <QString>

struct IdentiteFichier;

// The fields of a sequential text joined with nothing between them (the field-wise reading rule).
QByteArray champs_joints(const QByteArray &octets);

// Opens the file, reads it whole, closes it and returns champs_joints of its bytes in `contenu`. False when the
// file cannot be opened or read (missing, a folder, no permission); `contenu` is then empty.
// `identite`, when given, receives the identity of the file read.
bool lit_par_champs(const QString &chemin, QByteArray &contenu, IdentiteFichier *identite = nullptr);
// As lit_par_champs, the joined fields appended to what `contenu` holds, which stays as
// it is whatever the outcome.
bool lit_par_champs_a_la_suite(const QString &chemin, QByteArray &contenu, IdentiteFichier *identite = nullptr);
// Joins in place the fields of the bytes that `contenu` holds from `debut` on (read as
// they are by the caller, who could look at them first).
void joint_a_la_suite(QByteArray &contenu, qsizetype debut);
