/*
 * Builds and checks the local name and path of a download. proposedFileName repairs a remote name
 * step by step, while validateFileName changes nothing and answers with the same failure whichever
 * rule is broken. Both limit the name to 255 bytes of UTF-8, not 255 characters, and share one
 * test for white space.
 */
#include "BrindleApp/downloads/SingleDownloadDestination.h"

#include "BrindleApp/downloads/SingleDownloadSelection.h"

#include <QStringView>

namespace {

bool isWhiteSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

QString trimmedWhiteSpace(const QString &text)
{
    const auto scalars = text.toUcs4();
    qsizetype begin = 0, end = scalars.size();
    while (begin < end && isWhiteSpace(scalars[begin]))
        ++begin;
    while (end > begin && isWhiteSpace(scalars[end - 1]))
        --end;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(scalars.constData()) + begin, end - begin);
}

} // namespace

QString SingleDownloadDestination::cutToUtf8Bytes(QString text, qsizetype bytes)
{
    // Each pass removes at least one UTF-16 unit, so the loop ends. With a limit of 3, "abe" plus
    // U+0301 takes 5 bytes: `cut` moves from the mark back to the "e", leaving "ab".
    while (!text.isEmpty() && text.toUtf8().size() > bytes) {
        qsizetype cut = text.size() - 1;
        if (cut > 0 && text.at(cut).isLowSurrogate())
            --cut;
        // Combining marks belong to the character before them.
        while (cut > 0 && QChar::isMark(text.at(cut).unicode()))
            --cut;
        text.truncate(cut);
    }
    return text;
}

QString SingleDownloadDestination::path() const
{
    // Keeps the root folder from giving "//name".
    if (directory.endsWith(QLatin1Char('/')))
        return directory + fileName;
    return directory + QLatin1Char('/') + fileName;
}

namespace {
// The marks that turn the direction of text around: "evil\u202Etxt.exe" would show as
// "evilexe.txt" in every file manager.
bool turnsDirection(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
}

// The steps build on each other: " ../a:b.txt " becomes " .._a_b.txt ", then ".._a_b.txt" once
// trimmed, then "_a_b.txt" without its leading dots. Removing dots can uncover a space, hence the
// second trim.
QString SingleDownloadDestination::proposedFileName(const QString &remote, const SingleDownloadPolicy &policy)
{
    QString text;
    text.reserve(remote.size());
    for (const char32_t c : remote.toUcs4()) {
        if (c == U'/' || c == U':' || c == U'\\' || SingleDownloadSelection::isControl(c) || turnsDirection(c))
            text += QLatin1Char('_');
        else
            text += QString::fromUcs4(&c, 1);
    }
    text = trimmedWhiteSpace(text);
    while (text.startsWith(QLatin1Char('.')))
        text.remove(0, 1);
    text = trimmedWhiteSpace(text);
    if (text.endsWith(policy.partialSuffix))
        text += QStringLiteral(".download");
    // Cutting after the suffix step makes an added ".download" count towards the limit; the trim
    // comes last because a cut can leave a space at the end.
    text = trimmedWhiteSpace(cutToUtf8Bytes(text, 255));
    // By now "..." has become empty and ". ." a single dot; both give the fallback name.
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String(".."))
        return QStringLiteral("download");
    return text;
}

Result<Unit, SingleDownloadError> SingleDownloadDestination::validateFileName(const QString &name,
                                                                              const SingleDownloadPolicy &policy)
{
    const auto refuse = Result<Unit, SingleDownloadError>::failure(SingleDownloadError::Kind::invalidFileName);
    const QByteArray bytes = name.toUtf8();
    if (bytes.isEmpty() || bytes.size() > 255)
        return refuse;
    const auto scalars = name.toUcs4();
    for (const char32_t c : scalars)
        if (SingleDownloadSelection::isControl(c) || c == U'/')
            return refuse;
    if (name == QLatin1String(".") || name == QLatin1String("..") || name.startsWith(QLatin1Char('.')))
        return refuse;
    // Every string ends with the empty string, so without the first test an empty suffix would
    // refuse every name.
    if (!policy.partialSuffix.isEmpty() && name.endsWith(policy.partialSuffix))
        return refuse;
    // front() and back() need at least one element, which the emptiness check above ensures.
    if (isWhiteSpace(scalars.front()) || isWhiteSpace(scalars.back()))
        return refuse;
    return Unit{};
}
