/*
 * Turns parser events into queue records, with a stack of open elements deciding what may appear
 * where. A Download start tag is validated into m_current, its Segment children add ranges there,
 * and its end tag merges the ranges and appends the record. Each handler reports problems through
 * fail, which keeps the first error and stops the parser. Call attach before parsing and
 * endDocument after the last successful parse call; completed stays false otherwise.
 */
#include "QueueCore/QueueSnapshotXMLDelegate.h"

#include "AppLocalization/L10n.h"
#include "QueueCore/DecimalInteger.h"
#include "QueueCore/QueueSnapshotLimits.h"
#include "QueueCore/XMLHardening.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int kMaxAttributes = 32;
constexpr std::size_t kMaxAttributeName = 256;
// Counted in UTF-8 bytes as expat delivers them, after character references are expanded.
constexpr std::size_t kMaxAttributeValue = 16'384;
constexpr qsizetype kMaxTargetParts = 128;

// Expat passes attributes as name, value, name, value and a closing null, hence the step of two.
// Null means the attribute is absent, which differs from an empty value.
const char *attribute(const char **attributes, const char *name)
{
    for (const char **a = attributes; *a; a += 2)
        if (std::strcmp(a[0], name) == 0)
            return a[1];
    return nullptr;
}

// The attribute's value as a decimal integer into `value`; false when it is missing or not one.
// (A plain out-value: g++ 12 at -Os takes a checked std::optional here for a maybe-uninitialized one.)
bool integerAttribute(const char **attributes, const char *name, qint64 &value)
{
    const char *text = attribute(attributes, name);
    if (!text)
        return false;
    const std::optional<qint64> parsed = parseDecimalInteger(text);
    if (!parsed)
        return false;
    value = *parsed;
    return true;
}

// Wider than XML's own four whitespace characters: a no-break space or U+3000 between elements
// also passes.
bool isWhitespaceOrNewline(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void XMLCALL onStart(void *d, const XML_Char *name, const XML_Char **atts)
{
    static_cast<QueueSnapshotXMLDelegate *>(d)->startElement(name, atts);
}
void XMLCALL onEnd(void *d, const XML_Char *name) { static_cast<QueueSnapshotXMLDelegate *>(d)->endElement(name); }
void XMLCALL onText(void *d, const XML_Char *s, int len) { static_cast<QueueSnapshotXMLDelegate *>(d)->characters(s, len); }
void XMLCALL onCdata(void *d) { static_cast<QueueSnapshotXMLDelegate *>(d)->cdata(); }
void onDeclaration(void *d) { static_cast<QueueSnapshotXMLDelegate *>(d)->declaration(); }

QueueSnapshotError notAnInteger(const char *attributeName)
{
    return QueueSnapshotError::invalidFormat(ru("нет корректного целого {0}", attributeName));
}
}

// The parser stores the address of this object, so the delegate has to outlive the parsing.
void QueueSnapshotXMLDelegate::attach(XML_Parser parser)
{
    m_parser = parser;
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    XML_SetStartCdataSectionHandler(parser, onCdata);
    XMLHardening::refuseDeclarations<onDeclaration>(parser);
    // Comments and processing instructions have no handler: they are skipped.
}

// A false second argument makes the stop final rather than resumable, so the parse call in
// progress returns an error and the read loop ends. Before attach there is no parser to stop, and
// only the error is recorded.
void QueueSnapshotXMLDelegate::fail(QueueSnapshotError error)
{
    if (!m_failure)
        m_failure = std::move(error);
    if (m_parser)
        XML_StopParser(m_parser, XML_FALSE);
}

void QueueSnapshotXMLDelegate::startElement(const char *name, const char **attributes)
{
    // Expat may still deliver a few events after being stopped, such as the end of an empty
    // element, so the handlers check for an earlier failure themselves.
    if (m_failure)
        return;
    if (m_cancel.isCancelled())
        return fail(QueueSnapshotError::cancelled());
    int count = 0;
    // All attributes are measured, including ones that are never read. The 32nd is accepted and
    // the 33rd fails.
    for (const char **a = attributes; *a; a += 2) {
        if (++count > kMaxAttributes || std::strlen(a[0]) > kMaxAttributeName || std::strlen(a[1]) > kMaxAttributeValue)
            return fail(QueueSnapshotError::limitExceeded(ru("размер или число атрибутов")));
    }
    // Depth before this element is pushed: 0 for the root, 1 for a Download, 2 for its children. A
    // Segment inside a Segment arrives with 2 replaced by 3 and falls through to the error, as
    // does anything inside a Source.
    const std::size_t openBefore = m_stack.size();
    const Element parent = openBefore > 0 ? m_stack.back() : Element::other;
    Element element = Element::other;
    if (std::strcmp(name, "Downloads") == 0)
        element = Element::downloads;
    else if (std::strcmp(name, "Download") == 0)
        element = Element::download;
    else if (std::strcmp(name, "Segment") == 0)
        element = Element::segment;
    else if (std::strcmp(name, "Source") == 0)
        element = Element::source;
    m_stack.push_back(element);
    if (openBefore == 0 && element == Element::downloads) {
        if (m_sawRoot)
            return fail(QueueSnapshotError::invalidFormat(ru("несколько корневых элементов")));
        m_sawRoot = true;
    } else if (openBefore == 1 && element == Element::download && parent == Element::downloads) {
        startDownload(attributes);
    } else if (openBefore == 2 && element == Element::segment && parent == Element::download) {
        addSegment(attributes);
    } else if (openBefore == 2 && element == Element::source && parent == Element::download) {
        // Sources are accepted and not read.
    } else {
        fail(QueueSnapshotError::invalidFormat(ru("неожиданный элемент {0}", QString::fromUtf8(name))));
    }
}

void QueueSnapshotXMLDelegate::startDownload(const char **attributes)
{
    // Checked before the new record is built, so exactly QueueSnapshotLimits::entries downloads
    // are accepted and the next one fails.
    if (m_records.size() >= QueueSnapshotLimits::entries)
        return fail(QueueSnapshotError::limitExceeded(
            ru("больше {0} загрузок", L10n::locale().toString(qlonglong(QueueSnapshotLimits::entries)))));
    const char *targetValue = attribute(attributes, "Target");
    if (!targetValue)
        return fail(QueueSnapshotError::invalidFormat(ru("нет Target")));
    const std::string_view raw(targetValue);
    if (raw.empty() || raw.front() != '/' || raw.back() == '/' || raw.find('\0') != std::string_view::npos)
        return fail(QueueSnapshotError::invalidFormat(ru("Target должен быть абсолютным путём к файлу macOS")));
    // Skipping empty parts collapses repeated slashes: "/a//b.bin" gives "a" and "b.bin" and is
    // joined again as "/a/b.bin". Dot parts are refused below rather than resolved.
    const QStringList parts = QString::fromUtf8(raw.data(), qsizetype(raw.size())).split(u'/', Qt::SkipEmptyParts);
    if (parts.size() > kMaxTargetParts)
        return fail(QueueSnapshotError::limitExceeded(ru("глубина пути Target")));
    for (const QString &part : parts)
        if (part == u"." || part == u"..")
            return fail(QueueSnapshotError::invalidFormat(ru("Target содержит переходы . или ..")));
    const QString target = u'/' + parts.join(u'/');
    // Compared after normalization, so "/a//b.bin" duplicates "/a/b.bin". The comparison is exact:
    // paths differing only in letter case count as two targets.
    if (m_targets.contains(target))
        return fail(QueueSnapshotError::duplicateTarget(target));
    m_targets.insert(target);

    qint64 size = 0;
    if (!integerAttribute(attributes, "Size", size))
        return fail(notAnInteger("Size"));
    // Size is required, and -1 is the one negative value let through, for an undetermined size.
    if (size < -1)
        return fail(QueueSnapshotError::invalidFormat(ru("Size меньше −1")));

    // A missing, non-numeric or unknown priority is an error, not a fallback to normal. The error
    // carries the text as found, or a localized word when the attribute is absent.
    const char *priorityValue = attribute(attributes, "Priority");
    const QString priorityText = priorityValue ? QString::fromUtf8(priorityValue) : L10n::tr(ru("отсутствует"));
    const auto priorityNumber = priorityValue ? parseDecimalInteger(priorityValue) : std::nullopt;
    const auto priority = priorityNumber ? queuePriorityFromRaw(*priorityNumber) : std::nullopt;
    if (!priority)
        return fail(QueueSnapshotError::invalidPriority(priorityText));

    qint64 downloaded = 0;
    if (const char *downloadedValue = attribute(attributes, "Downloaded")) {
        const auto parsed = parseDecimalInteger(downloadedValue);
        if (!parsed)
            return fail(notAnInteger("Downloaded"));
        // With Size 100 the accepted values are 0 to 100; with Size -1 only 0 is.
        if (*parsed < 0 || (size == -1 && *parsed != 0) || (size >= 0 && *parsed > size))
            return fail(QueueSnapshotError::invalidFormat(ru("Downloaded вне размера файла")));
        downloaded = *parsed;
    }
    Download d;
    d.target = target;
    d.size = size;
    d.priority = *priority;
    // The Downloaded count becomes a range from the start of the file, so finishDownload merges it
    // with the Segment ranges instead of adding it twice. It also uses up one place of
    // maximumSegments.
    if (downloaded > 0)
        d.segments.emplace_back(0, downloaded);
    m_current = std::move(d);
}

void QueueSnapshotXMLDelegate::addSegment(const char **attributes)
{
    if (!m_current)
        return;
    if (qint64(m_current->segments.size()) >= maximumSegments)
        return fail(QueueSnapshotError::limitExceeded(ru("более 10 000 сегментов в загрузке")));
    qint64 start = 0, size = 0;
    if (!integerAttribute(attributes, "Start", start))
        return fail(notAnInteger("Start"));
    if (!integerAttribute(attributes, "Size", size))
        return fail(notAnInteger("Size"));
    const qint64 fileSize = m_current->size;
    // Subtracting avoids the overflow that start + size could cause with huge values. For a file
    // of 100, start 90 with size 10 passes and size 11 fails. An undetermined size of -1 rejects
    // every segment, since start is at least 0.
    if (start < 0 || size <= 0 || start > fileSize || fileSize - start < size)
        return fail(QueueSnapshotError::invalidFormat(ru("Segment вне размера файла")));
    m_current->segments.emplace_back(start, start + size);
}

// Measures the union of the ranges in one pass, which needs them sorted by start. `reached` is the
// end of what has been counted: [0,100), [50,150) and [200,300) add 100, 50 and 100, giving 250.
void QueueSnapshotXMLDelegate::finishDownload()
{
    auto &ranges = m_current->segments;
    std::stable_sort(ranges.begin(), ranges.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    qint64 downloaded = 0, reached = 0;
    for (const auto &[start, end] : ranges) {
        // Lies wholly inside what was already counted; going on would add a negative amount and
        // move `reached` back.
        if (end <= reached)
            continue;
        downloaded += end - std::max(start, reached);
        reached = end;
    }
    m_records.append(QueueSnapshotRecord{m_current->target, m_current->size, downloaded, m_current->priority});
    m_current.reset();
}

void QueueSnapshotXMLDelegate::endElement(const char *name)
{
    if (m_failure)
        return;
    // Runs before the pop, while the closing Download is still the second open element.
    if (m_stack.size() == 2 && m_current && std::strcmp(name, "Download") == 0)
        finishDownload();
    if (!m_stack.empty())
        m_stack.pop_back();
}

void QueueSnapshotXMLDelegate::characters(const char *text, int length)
{
    // Expat hands text over in whole characters of valid UTF-8, so each run is decoded alone.
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    for (int i = 0; i < length;) {
        // Decodes one character: the lead byte gives the number of continuation bytes, and each of
        // those adds six bits. E2 80 A8 goes from 2 to 0x80 to 0x2028, a line separator, which is
        // accepted.
        char32_t c = p[i];
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        if (extra > 0)
            c &= extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07;
        for (++i; extra > 0 && i < length; --extra, ++i)
            c = (c << 6) | (p[i] & 0x3F);
        if (!isWhitespaceOrNewline(c)) {
            fail(QueueSnapshotError::invalidFormat(ru("неожиданный текст внутри XML")));
            return;
        }
    }
}

void QueueSnapshotXMLDelegate::cdata() { fail(QueueSnapshotError::invalidFormat(ru("CDATA не поддерживается"))); }
void QueueSnapshotXMLDelegate::declaration() { fail(QueueSnapshotError::forbiddenXML()); }

void QueueSnapshotXMLDelegate::endDocument()
{
    // An accepted document has had its root, and no element or download is left open.
    if (!m_failure)
        m_completed = m_sawRoot && m_stack.empty() && !m_current;
}
