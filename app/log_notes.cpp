/*
 * Turns the notes of a count or an extraction into English lines for the log. phrasedNotes sends
 * each note through std::visit to the Phrasing overload for its type, which picks singular or
 * plural words and builds the line. The helpers shown and counted serve the overloads: one makes
 * names displayable, the other joins a number to its noun. nothingFoundLine works apart from the
 * notes: it starts from a reason and adds the option to change where another reading of the data
 * is possible.
 */
#include "log_notes.h"

#include "chooser.h"

#include <QDir>
#include <QFile>

#include <variant>

namespace {

// A name from the mailbox or an archive, its hidden characters shown by
// their codes (see shown_text).
QString shown(const std::string& text)
{
    return QString::fromStdString(sifterly::shown_text(text));
}

// Only exactly 1 takes the singular: 1 gives "1 item", 0 gives "0 items". A caller may put the
// verb into the words too, as in "item was" and "items were".
QString counted(std::int64_t n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// The visitor for one note. A note type that no overload accepts stops the build at std::visit, so
// a new type needs its wording here. The target is held by reference and must outlive the visitor.
struct Phrasing {
    const QString& target;

    QString operator()(const sifterly::note::ArchiveOfOne& n) const
    {
        return QStringLiteral("Note: the mailbox is an archive; the mailbox in it is %1.")
            .arg(shown(n.path));
    }
    // The line ends in a colon and the MailboxInArchive lines are indented by two spaces, so they
    // read as a list when their notes come right after this one.
    QString operator()(const sifterly::note::ArchiveOfMany& n) const
    {
        return QStringLiteral("Note: the mailbox is an archive of %1 mailboxes:").arg(n.mailboxes);
    }
    QString operator()(const sifterly::note::MailboxInArchive& n) const
    {
        // Both values go in with one arg call, which fills the places in a single pass: a "%2"
        // inside a mailbox name stays as text.
        QString line
            = QStringLiteral("  %1: %2").arg(shown(n.path), counted(n.chosen, "item", "items"));
        // The inner call puts the "/" between target and folder, the outer one ends the path:
        // "/out" and "Inbox" give "/out/Inbox/". Without a folder the line stops after the count.
        if (n.folder)
            line += QStringLiteral(" written to %1")
                        .arg(chooser::withTrailingDelimiter(chooser::withTrailingDelimiter(target)
                                                            + shown(*n.folder)));
        return line + QLatin1Char('.');
    }
    QString operator()(const sifterly::note::OtherMembers& n) const
    {
        // Only some names may be listed, the rest being a number: count 5, names a and b, unnamed
        // 3 end in "a, b and 3 more".
        QStringList names;
        for (const std::string& name : n.named)
            names << shown(name);
        const bool one = n.count == 1;
        return QStringLiteral("Note: %1 in the archive %2 no mailbox, left as %3: %4%5.")
            .arg(counted(n.count, "other file", "other files"))
            .arg(one ? QStringLiteral("is") : QStringLiteral("are"))
            .arg(one ? QStringLiteral("it is") : QStringLiteral("they are"))
            .arg(names.join(QStringLiteral(", ")))
            .arg(n.unnamed > 0 ? QStringLiteral(" and %1 more").arg(n.unnamed) : QString());
    }
    QString operator()(const sifterly::note::PassedOver& n) const
    {
        using What = sifterly::note::PassedOver::What;
        const bool one = n.count == 1;
        QString what;
        // The cases give the words without the number, which is put in front below. There is no
        // default, so a new value of What needs a case here, or the line has nothing between its
        // count and its names.
        switch (n.what) {
        case What::others:
            what = one ? QStringLiteral("other file is no mailbox, left as it is")
                       : QStringLiteral("other files are no mailbox, left as they are");
            break;
        case What::empty:
            what = one ? QStringLiteral("empty file holds no message")
                       : QStringLiteral("empty files hold no message");
            break;
        case What::maildirs:
            what = one ? QStringLiteral("Maildir folder is passed over, whose messages are one "
                                        "file each already")
                       : QStringLiteral("Maildir folders are passed over, whose messages are one "
                                        "file each already");
            break;
        case What::links:
            what = one ? QStringLiteral("link is not followed")
                       : QStringLiteral("links are not followed");
            break;
        case What::loops:
            what = one ? QStringLiteral("folder is met again inside itself, and not walked twice")
                       : QStringLiteral("folders are met again inside themselves, and not "
                                        "walked twice");
            break;
        }
        QStringList names;
        for (const std::string& name : n.named)
            names << shown(name);
        // The count is filled in first, then the other three in one pass, so a "%4" in a file name
        // is not taken for a place.
        return QStringLiteral("Note: %1 %2: %3%4.")
            .arg(n.count)
            .arg(what, names.join(QStringLiteral(", ")),
                 n.unnamed > 0 ? QStringLiteral(" and %1 more").arg(n.unnamed) : QString());
    }
    QString operator()(const sifterly::note::NotWrittenAgain& n) const
    {
        // The clause on labels gets its own number before it goes into the line, and is left out
        // when no labels were passed on.
        return QStringLiteral("Note: %1 not written again: each is the same as one written "
                              "before (its Message-ID and its bytes after the header)%2.")
            .arg(counted(n.count, "item was", "items were"),
                 n.labels_given > 0
                     ? QStringLiteral("; the labels of %1 went to the label folders of the item "
                                      "that holds the message")
                           .arg(n.labels_given)
                     : QString());
    }
    QString operator()(const sifterly::note::KeptAsTheyWere& n) const
    {
        return QStringLiteral("Note: %1 of the files stood there already with %2.")
            .arg(n.count)
            .arg(n.count == 1 ? QStringLiteral("its item, and was kept as it was")
                              : QStringLiteral("their items, and were kept as they were"));
    }
    QString operator()(const sifterly::note::UnreadFile& n) const
    {
        // The line adds its own full stop after the reason, so the reason reads right only without
        // one.
        return QStringLiteral("Note: %1 is not read: %2.")
            .arg(shown(n.path), QString::fromStdString(n.reason));
    }
    QString operator()(const sifterly::note::UnreadMember& n) const
    {
        return QStringLiteral("Note: %1 in the archive is not read: %2.")
            .arg(shown(n.path), QString::fromStdString(n.reason));
    }
    QString operator()(const sifterly::note::LooseFromLines& n) const
    {
        // Any value other than dashes gets the second wording.
        return QStringLiteral("Note: the mailbox has no From_ line with a sender and a date: a "
                              "message begins at each line that begins with %1.")
            .arg(n.which == sifterly::FromLines::dashes
                     ? QStringLiteral("\"From -\", as Mozilla writes them")
                     : QStringLiteral("\"From \" after an empty line"));
    }
    QString operator()(const sifterly::note::BytesBeforeFirst& n) const
    {
        return QStringLiteral("Note: %1 before the first message belong to no message.")
            .arg(counted(n.bytes, "byte", "bytes"));
    }
    QString operator()(const sifterly::note::FilesLeft& n) const
    {
        // With count 3 and above 120: "3 message files numbered above 120 from an earlier split
        // are left in" and the target. The target goes in last, so a "%" in its path cannot be
        // mistaken for a place.
        return QStringLiteral("Note: %1 numbered above %2 from an earlier split %3 left in %4.")
            .arg(counted(n.count, "message file", "message files"))
            .arg(n.above)
            .arg(n.count == 1 ? QStringLiteral("is") : QStringLiteral("are"))
            .arg(target);
    }
    QString operator()(const sifterly::note::TimesNotKept& n) const
    {
        // The example's name is held as bytes and decoded as Qt decodes file names; its date is
        // given in ISO 8601 form.
        return QStringLiteral("Note: the file system cannot hold the date of %1 (such as %2: "
                              "%3); it gave the nearest time it can.")
            .arg(counted(n.count, "message", "messages"))
            .arg(QFile::decodeName(QByteArray::fromStdString(n.first)))
            .arg(QString::fromStdString(sifterly::iso8601(n.date)));
    }
    QString operator()(const sifterly::note::LabelFolders& n) const
    {
        // Zero folders gets a sentence of its own, which tells the user why none appeared.
        if (n.folders == 0)
            return QStringLiteral("Note: no message written has Gmail labels (an "
                                  "X-Gmail-Labels field): no label folder was made.");
        // With folders beside each mailbox there is no single path to name, so the line describes
        // the place; otherwise "/out" gives "/out/labels".
        return QStringLiteral("Note: %1 in %2.")
            .arg(counted(n.folders, "label folder", "label folders"))
            .arg(n.beside_each_mailbox
                     ? QStringLiteral("the folder \"labels\" beside each mailbox's items")
                     : QDir(target).filePath(QStringLiteral("labels")));
    }
};

} // namespace

QStringList phrasedNotes(const std::vector<sifterly::Note>& notes, const QString& target)
{
    QStringList lines;
    // The visitor lives only for this statement, so its reference to target holds. Lines keep the
    // order of the notes.
    for (const sifterly::Note& note : notes)
        lines << std::visit(Phrasing{target}, note);
    return lines;
}

// What "nothing found" means, and the way on where there is one.
QString nothingFoundLine(const sifterly::MailboxFacts& facts, bool told)
{
    // An archive without a mailbox is answered first, as no choice of kind is offered for it. One
    // with mailboxes goes on to the reason below.
    if (facts.archive && facts.archive->mailboxes.empty())
        return QStringLiteral("No file in the archive is a mailbox.");
    QString line = QString::fromStdString(sifterly::nothing_found_reason(facts.kind, told));
    // The reason opens the sentence, so its first letter is raised; it must not be empty, as the
    // first character is accessed unchecked. It needs no full stop either: a colon with advice or
    // a "." follows.
    line[0] = line[0].toUpper();
    switch (sifterly::other_reading(facts.kind, told,
                                    facts.head_compression != sifterly::Compression::none)) {
    case sifterly::OtherReading::mbox:
        return line + QStringLiteral(": choose the kind \"mbox\" in Options, then count again.");
    case sifterly::OtherReading::marker:
        return line + QStringLiteral(": choose the kind \"Marker\" in Options, then count again.");
    case sifterly::OtherReading::decompressed:
        // Here the advice names the compression found at the head of the data, so the user sees
        // why the option matters.
        return line
            + QStringLiteral(": it is %1 data; clear \"Split compressed data as it is\" in "
                             "Options, then count again.")
                  .arg(QLatin1String(sifterly::compression_name(facts.head_compression)));
    case sifterly::OtherReading::none:
        break;
    }
    return line + QLatin1Char('.');
}
