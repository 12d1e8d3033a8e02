/*
 * Turns the stored folder setting into a mode and the mode into a path below the chosen start
 * folder. Names added to that path go through checkedName first, so a text that fails the
 * single-download name check never becomes a folder. When no usable name is left, the path stays
 * at the start folder or at the part already built.
 */
#include "BrindleApp/queue/DownloadLayout.h"

#include "BrindleApp/downloads/SingleDownloadDestination.h"
#include "BrindleApp/queue/CollectionRouter.h"

QString DownloadLayout::rawValue(Mode mode)
{
    switch (mode) {
    case Mode::asChosen: return QStringLiteral("asChosen");
    case Mode::byPerson: return QStringLiteral("byPerson");
    case Mode::byCollection: return QStringLiteral("byCollection");
    }
    return {};
}

std::optional<DownloadLayout::Mode> DownloadLayout::modeFromRaw(const QString &raw)
{
    // rawValue is the one table of texts, so both directions agree; a mode missing from this list
    // could be written but not read back.
    for (auto m : {Mode::asChosen, Mode::byPerson, Mode::byCollection})
        if (rawValue(m) == raw)
            return m;
    return std::nullopt;
}

DownloadLayout::Mode DownloadLayout::storedMode(const QVariant &modeValue, const QVariant &perPersonValue)
{
    // Types must match exactly: an unknown mode text falls through to the older value, which
    // counts only as a real Bool, not as text.
    if (modeValue.typeId() == QMetaType::QString)
        if (const auto mode = modeFromRaw(modeValue.toString()))
            return *mode;
    if (perPersonValue.typeId() == QMetaType::Bool)
        return perPersonValue.toBool() ? Mode::byPerson : Mode::asChosen;
    return Mode::byPerson;
}

namespace {

// A text with white space and line breaks trimmed from both ends, or nothing when none is left.
std::optional<QString> nonBlank(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

std::optional<QString> checkedName(const QString &text)
{
    const SingleDownloadPolicy policy;
    const QString proposed = SingleDownloadDestination::proposedFileName(text, policy);
    if (!SingleDownloadDestination::validateFileName(proposed, policy))
        return std::nullopt;
    return proposed;
}

} // namespace

std::optional<QString> DownloadLayout::folder(const QString &text)
{
    const auto trimmed = nonBlank(text);
    if (!trimmed)
        return std::nullopt;
    return checkedName(*trimmed);
}

QString DownloadLayout::appended(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString DownloadLayout::place(Mode mode, const QString &start, const QString &nickname, const QStringList &folders)
{
    switch (mode) {
    case Mode::asChosen: return start;
    case Mode::byPerson: {
        const auto name = folder(nickname);
        if (!name)
            return start;
        // Empty sections are skipped, so "/d/Anna/" still ends in "Anna" and a start folder
        // already named after the person gets no second one below it.
        const QString last = start.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
        if (last.normalized(QString::NormalizationForm_C) == name->normalized(QString::NormalizationForm_C))
            return start;
        return appended(start, *name);
    }
    case Mode::byCollection: {
        QString place = start;
        for (const QString &component : CollectionRouter::route(folders, nickname).components()) {
            const auto trimmed = nonBlank(component);
            // Stopping keeps what is built so far; skipping ahead would put a deeper folder under
            // the wrong parent.
            if (!trimmed)
                break;
            const auto name = checkedName(*trimmed);
            if (!name)
                break;
            place = appended(place, *name);
        }
        return place;
    }
    }
    return start;
}
