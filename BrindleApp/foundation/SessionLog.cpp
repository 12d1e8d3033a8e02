/*
 * Turns chat batches, transfers and hub events into stamped lines and hands them to a background
 * writer. The entry points build the text and a file name and pass both to write(), which drops
 * kinds that are off, trims the batch and queues it. The result comes back in a continuation on
 * this object, which updates the pending count and the last failure. Changes of the enabled set,
 * the written count and the failure are announced with aboutToChange() first.
 */
#include "BrindleApp/foundation/SessionLog.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/ApplicationIdentity.h"
#include "BrindleApp/foundation/EnabledKinds.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/foundation/TrimBlanks.h"

#include <QDateTime>
#include <QHash>
#include <QTextBoundaryFinder>

#include <cmath>

namespace {
QString defaultDirectory() { return ApplicationIdentity::dataURL(SessionLog::folderName()); }

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

QString entryText(const HubChatMessage &m)
{
    return (m.own ? QStringLiteral("→ ") : QString()) + QLatin1Char('<') + m.from + QStringLiteral("> ") + m.text;
}
}

SessionLog::SessionLog(UserDefaults &defaults, const QString &directory, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_writer(directory.isEmpty() ? defaultDirectory() : directory)
{
    m_enabled = EnabledKinds::load<SessionLogKind>(defaults, enabledKey(), sessionLogKindFromRaw);
}

SessionLog::~SessionLog() = default;

QList<SessionLogKind> SessionLog::enabled() const { return QList<SessionLogKind>(m_enabled.begin(), m_enabled.end()); }

bool SessionLog::setOn(SessionLogKind kind, bool on)
{
    if (isOn(kind) == on)
        return true;
    // Emitted before the save is tried, so when saving fails listeners get this signal without an
    // enabledChanged() after it.
    emit aboutToChange();
    if (!EnabledKinds::set(m_defaults, enabledKey(), m_enabled, kind, on))
        return false;
    emit enabledChanged();
    return true;
}

void SessionLog::chat(const QList<HubChatMessage> &messages, const QString &hub)
{
    QStringList main;
    // Private groups in the order their first message came in.
    QList<QString> peers;
    QHash<QString, QStringList> privateLines;
    for (const HubChatMessage &m : messages) {
        if (!m.scope) {
            main.append(entryText(m));
            continue;
        }
        // The hash has no order of its own, so peers keeps it: messages with scopes b, a, b are
        // written as two lines for b, then one for a.
        auto it = privateLines.find(*m.scope);
        if (it == privateLines.end()) {
            peers.append(*m.scope);
            it = privateLines.insert(*m.scope, {});
        }
        it->append(entryText(m));
    }
    if (!main.isEmpty())
        write(SessionLogKind::chat, name(hub), main);
    for (const QString &peer : std::as_const(peers))
        write(SessionLogKind::privateMessages, name(hub) + QLatin1Char('-') + name(peer), privateLines.value(peer));
}

void SessionLog::upload(const QString &fileName, qint64 sent, const QString &user)
{
    // Sizes and durations cost a locale's formatting each: none for a log that is off.
    if (!isOn(SessionLogKind::uploads))
        return;
    const QString entry = fileName + QStringLiteral(" · ") + FileSize::text(sent, std::nullopt, L10n::locale())
                          + QStringLiteral(" · ") + user;
    write(SessionLogKind::uploads, QStringLiteral("uploads"), {entry});
}

void SessionLog::download(const QString &fileName, qint64 size, const QStringList &people, double seconds)
{
    if (!isOn(SessionLogKind::downloads))
        return;
    const QString who = people.isEmpty() ? QStringLiteral("\u2014") : people.join(QStringLiteral(", "));
    const QString entry =
        L10n::tr(ru("{0} · {1} · от {2} · {3}", fileName, FileSize::text(size, std::nullopt, L10n::locale()), who, duration(seconds)));
    write(SessionLogKind::downloads, QStringLiteral("downloads"), {entry});
}

void SessionLog::downloadNote(const QString &name, const QString &text)
{
    write(SessionLogKind::downloads, QStringLiteral("downloads"), {name + QStringLiteral(" · ") + text});
}

void SessionLog::system(const QString &hub, const QString &text)
{
    write(SessionLogKind::system, QStringLiteral("system"), {QLatin1Char('[') + hub + QStringLiteral("] ") + text});
}

void SessionLog::write(SessionLogKind kind, const QString &file, const QStringList &lines)
{
    if (!isOn(kind) || lines.isEmpty())
        return;
    // Lines beyond the first 1000 of a batch are dropped and not counted as written.
    const QStringList taken = lines.mid(0, maxLinesPerBatch);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ');
    QStringList stamped;
    stamped.reserve(taken.size());
    for (const QString &line : taken)
        stamped.append(stamp + firstCharacters(line, maxLineCharacters));

    emit aboutToChange();
    // Counts lines handed to the writer, before the outcome is known; a failed append does not
    // take them back.
    m_written += stamped.size();
    emit writtenChanged();

    ++m_pending;
    // With this object as context, the continuation runs in its thread and is not run once it is
    // destroyed, so the members need no lock.
    m_writer.append(stamped, folder(kind), file).then(this, [this](std::optional<QString> result) {
        --m_pending;
        // A success carries no text and so clears an earlier failure; the same failure repeated is
        // not announced again.
        if (result != m_failure) {
            emit aboutToChange();
            m_failure = std::move(result);
            emit failureChanged();
        }
        emit writeFinished();
    });
}

QString SessionLog::firstCharacters(const QString &text, int count)
{
    // A character is at least one UTF-16 unit, so short texts need no scan.
    if (text.size() <= count)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    qsizetype end = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        // The text ended first: it has more UTF-16 units than the limit but no more characters, as
        // with emoji or combining marks.
        if (next < 0)
            return text;
        end = next;
        ++seen;
    }
    return text.left(end);
}

QString SessionLog::name(const QString &text)
{
    QString out;
    out.reserve(text.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end > 0; start = end, end = finder.toNextBoundary()) {
        const QString character = text.mid(start, end - start);
        // CR LF forms a single cluster, so "a\r\nb" becomes "a_b" with one underscore.
        if (isLineBreak(character.toUcs4().value(0))) {
            out += QLatin1Char('_');
            continue;
        }
        // Separators are replaced wherever they sit, also inside a cluster, so no name can step
        // out of its folder; NUL would cut the path short in the system call.
        for (QChar c : character) {
            const bool unsafe = c == QLatin1Char('/') || c == QLatin1Char(':') || c == QLatin1Char('\\') || c.unicode() == 0;
            out += unsafe ? QLatin1Char('_') : c;
        }
    }
    out = TrimBlanks::horizontalSpace(out).toString();
    // A nick that is empty after trimming also becomes "hub", not only a hub address.
    if (out.isEmpty())
        return QStringLiteral("hub");
    out = firstCharacters(out, maxNameCharacters);
    // The character limit does not bound the bytes: 80 Cyrillic letters take 160 bytes in UTF-8
    // and are cut to 60 letters, 120 bytes. Cutting at cluster boundaries never splits a
    // character.
    if (out.toUtf8().size() > maxNameBytes) {
        QTextBoundaryFinder cut(QTextBoundaryFinder::Grapheme, out);
        qsizetype keep = 0;
        for (qsizetype b = cut.toNextBoundary(); b > 0 && out.left(b).toUtf8().size() <= maxNameBytes; b = cut.toNextBoundary())
            keep = b;
        out = out.left(keep);
    }
    return out;
}

QString SessionLog::duration(double seconds)
{
    // Finished transfers take seconds to days; anything odd shows as 0 s or stays in range.
    double rounded = std::isnan(seconds) ? 0 : std::round(seconds);
    // Converting an out-of-range double to qint64 is undefined, so infinity is brought down to
    // 1e15 and negatives up to 0. NaN is replaced beforehand because clamping would let it
    // through.
    rounded = std::clamp(rounded, 0.0, 1e15);
    const qint64 s = qint64(rounded);
    if (s < 60)
        return L10n::tr(ru("{0} с", s));
    // 125.4 seconds round to 125 and give 2 minutes 5 seconds. Hours are not split off: 7200
    // seconds show as 120 minutes 0 seconds.
    return L10n::tr(ru("{0} мин {1} с", s / 60, s % 60));
}
