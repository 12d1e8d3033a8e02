/*
 * Matches answer lines to candidates strictly in request order: m_current marks the one file being
 * answered, and a line that names another file is ignored. take() tells the kinds of line apart,
 * and the line that settles the current file goes to finishCurrent(), which records an entry or a
 * failure and moves on. Numbers and hexadecimal paths are parsed strictly, so a malformed field
 * becomes no value, never zero. The callbacks run inside take(), before it returns.
 */
#include "BrindleApp/share/ShareHashReport.h"

#include "Base32Codec/HexDigit.h"

#include "BrindleApp/foundation/TigerTreeRoot.h"
#include "BrindleApp/share/ShareIndexBinary.h"

namespace {
// Fields separated by runs of blanks (U+0020 only), no empty fields.
std::vector<QByteArrayView> fields(QByteArrayView line)
{
    std::vector<QByteArrayView> out;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        const qsizetype start = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > start)
            out.push_back(line.sliced(start, i - start));
    }
    return out;
}

// A signed decimal 64-bit number: an optional sign, then digits only.
std::optional<qint64> signedNumber(QByteArrayView text)
{
    // At most 19 digits are let through: even 9999999999999999999 fits in quint64, so the sum
    // cannot wrap before the range check below.
    qsizetype i = (!text.isEmpty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (i == text.size() || text.size() - i > 19)
        return std::nullopt;
    quint64 value = 0;
    for (qsizetype j = i; j < text.size(); ++j) {
        if (text[j] < '0' || text[j] > '9')
            return std::nullopt;
        value = value * 10 + quint64(text[j] - '0');
    }
    // The negative range reaches one further: for -9223372036854775808 value is 2^63, and 0 -
    // value is 2^63 again, which converts to the lowest qint64.
    const bool negative = text[0] == '-';
    if (value > quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0))
        return std::nullopt;
    return negative ? qint64(0 - value) : qint64(value);
}

std::optional<quint64> unsignedNumber(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 20)
        return std::nullopt;
    quint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const quint64 digit = quint64(c - '0');
        // Tests for overflow before multiplying. For 18446744073709551615 the last digit 5 gives
        // the bound 1844674407370955161, which value just meets; a last digit of 6 lowers the
        // bound by one and is refused.
        if (value > (std::numeric_limits<quint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

int hexDigit(char c) { return kestrix::hexDigitValue(c); }
}

ShareHashReport::ShareHashReport(std::vector<ShareHashCandidate> candidates, Event event, Keep keep)
    : m_candidates(std::move(candidates)), m_event(std::move(event)), m_keep(std::move(keep))
{
    // Built from the member, since the parameter has been moved from. Both vectors are indexed by
    // m_current and must stay parallel.
    m_normalized.reserve(m_candidates.size());
    for (const auto &c : m_candidates)
        m_normalized.push_back(c.path.normalized(QString::NormalizationForm_C));
}

QByteArray ShareHashReport::requestLines(const std::vector<ShareHashCandidate> &candidates)
{
    // Hexadecimal keeps blanks and line breaks in a path from splitting the line: "a b" is sent as
    // 612062.
    QByteArray out;
    for (const auto &c : candidates)
        out.append(c.path.toUtf8().toHex()).append('\n');
    return out;
}

std::optional<QString> ShareHashReport::decodeHex(QByteArrayView text)
{
    if (text.isEmpty() || text.size() % 2 != 0)
        return std::nullopt;
    QByteArray bytes(text.size() / 2, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const int hi = hexDigit(text[2 * i]);
        const int lo = hexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[i] = char(hi * 16 + lo);
    }
    // Checked first because fromUtf8 replaces malformed bytes instead of failing.
    if (!ShareIndexBinary::isValidUtf8(bytes.constData(), std::size_t(bytes.size())))
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

// Compares NFC forms, so a name spelt with a combining accent matches its precomposed spelling.
// m_current must be in range, which take() checks beforehand.
bool ShareHashReport::namesCurrent(QByteArrayView hex) const
{
    const auto path = decodeHex(hex);
    return path && path->normalized(QString::NormalizationForm_C) == m_normalized[m_current];
}

void ShareHashReport::take(const QByteArray &line)
{
    if (line == "ready") {
        m_ready = true;
        return;
    }
    if (line.startsWith("result ")) {
        m_result = line.mid(7);
        return;
    }
    if (!m_ready || m_current >= m_candidates.size())
        return;
    const ShareHashCandidate &current = m_candidates[m_current];
    if (line.startsWith("leaves ")) {
        // "leaves", the path, then everything after the blank that ends the path.
        const QByteArrayView rest = QByteArrayView(line).sliced(7);
        qsizetype i = 0;
        while (i < rest.size() && rest[i] == ' ')
            ++i;
        const qsizetype start = i;
        while (i < rest.size() && rest[i] != ' ')
            ++i;
        // At least one character must follow the blank. The text is only held here; it reaches
        // m_keep if the file is accepted.
        if (i > start && i + 1 < rest.size() && namesCurrent(rest.sliced(start, i - start)))
            m_pendingLeaves = QString::fromLatin1(rest.sliced(i + 1));
        return;
    }
    if (line.startsWith("progress ")) {
        // The count is cumulative while the event carries a difference: after 100, "progress 250"
        // emits advanced(150). A count that does not grow or exceeds the file's size gives no
        // advance.
        const auto n = signedNumber(QByteArrayView(line).sliced(9));
        if (n && m_last < *n && *n <= current.identity.size) {
            if (m_event)
                m_event(ShareHashEvent::advanced(*n - m_last));
            m_last = *n;
            return;
        }
    }
    const auto parts = fields(line);
    if (parts.size() < 2 || !namesCurrent(parts[1]))
        return;
    finishCurrent(parts);
}

// Settles the current file. With a size of 1000 and 400 already reported, success emits
// advanced(600) and finished(1000, true), while failure emits only finished(600, false), the bytes
// that were never advanced.
void ShareHashReport::finishCurrent(const std::vector<QByteArrayView> &parts)
{
    const ShareHashCandidate &current = m_candidates[m_current];
    const qint64 size = current.identity.size;
    bool accepted = parts[0] == "hashed" && parts.size() == 8;
    if (accepted) {
        const auto s = signedNumber(parts[2]);
        const auto sec = signedNumber(parts[3]);
        const auto nsec = signedNumber(parts[4]);
        const auto dev = unsignedNumber(parts[5]);
        const auto ino = unsignedNumber(parts[6]);
        const QString tth = QString::fromLatin1(parts[7]);
        // The identity the helper saw must equal the candidate's; otherwise the hash may belong to
        // other content than the entry would describe.
        accepted = s && sec && nsec && dev && ino && TigerTreeRoot::validating(tth) &&
                   ShareIndex::Identity{*s, *sec, *nsec, *dev, *ino} == current.identity;
        if (accepted) {
            m_entries.push_back(ShareIndex::Entry{current.path, current.identity, tth, std::nullopt});
            if (m_keep && m_pendingLeaves)
                m_keep(*m_pendingLeaves, size, tth);
            if (m_event) {
                m_event(ShareHashEvent::advanced(size - m_last));
                m_event(ShareHashEvent::finished(size, true));
            }
        }
    }
    if (!accepted && m_event)
        m_event(ShareHashEvent::finished(size - m_last, false));
    // Progress and leaves belong to one file, so both are cleared before the next one becomes
    // current.
    ++m_current;
    m_last = 0;
    m_pendingLeaves.reset();
}
