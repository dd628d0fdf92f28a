#pragma once

// The Process Log's words for the notes of a count or an extraction.

#include "split.h"

#include <QString>
#include <QStringList>

#include <vector>

// Each note as a line of the log; `target` is the target directory shown,
// where files were written.
QStringList phrasedNotes(const std::vector<sifterly::Note>& notes, const QString& target);

// What "nothing found" means in a mailbox of these facts (its kind told or
// not), and the way on where there is one.
QString nothingFoundLine(const sifterly::MailboxFacts& facts, bool told);
