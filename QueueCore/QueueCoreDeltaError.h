/*
 * Holds one failure as a plain value: a kind, plus the details that belong to that kind. The
 * constructor is private, so other code builds an error through the named factories, which fill
 * the matching fields. Callers then branch on kind() or show errorDescription().
 */
#pragma once
// The error a full load or a change set of the queue engine reports. Every failure leaves the
// engine exactly as it was.
#include "AppLocalization/LocalizedMessage.h"

#include <QString>

// Fields that do not belong to the kind keep their defaults, so size() on an unknownTarget error
// returns 0. Check kind() before reading a detail.
class QueueCoreDeltaError {
public:
    enum class Kind {
        staleRevision,
        unknownTarget,
        existingTarget,
        duplicateTarget,
        invalidTarget,
        invalidSize,
        invalidDownloaded,
        limitExceeded,
        notCoreMirror,
        invalidRevision,
        cancelled,
    };

    // `expected` is the revision the mirror holds and `actual` the one the caller started from: a
    // mirror at 7 asked to replace from 5 reports expected 7, actual 5.
    static QueueCoreDeltaError staleRevision(qint64 expected, qint64 actual)
    {
        QueueCoreDeltaError e(Kind::staleRevision);
        e.m_expected = expected;
        e.m_actual = actual;
        return e;
    }
    static QueueCoreDeltaError unknownTarget(QString target) { return withText(Kind::unknownTarget, std::move(target)); }
    static QueueCoreDeltaError existingTarget(QString target) { return withText(Kind::existingTarget, std::move(target)); }
    static QueueCoreDeltaError duplicateTarget(QString target) { return withText(Kind::duplicateTarget, std::move(target)); }
    static QueueCoreDeltaError invalidTarget(QString target) { return withText(Kind::invalidTarget, std::move(target)); }
    // Carries only the rejected number, so text() stays empty for this kind.
    static QueueCoreDeltaError invalidSize(qint64 size)
    {
        QueueCoreDeltaError e(Kind::invalidSize);
        e.m_size = size;
        return e;
    }
    // Also used when the size is unknown (-1) but some bytes are claimed as downloaded.
    static QueueCoreDeltaError invalidDownloaded(QString target, qint64 downloaded, qint64 size)
    {
        QueueCoreDeltaError e = withText(Kind::invalidDownloaded, std::move(target));
        e.m_downloaded = downloaded;
        e.m_size = size;
        return e;
    }
    // `limit` is the already localized description of the bound that was passed.
    static QueueCoreDeltaError limitExceeded(QString limit) { return withText(Kind::limitExceeded, std::move(limit)); }
    static QueueCoreDeltaError notCoreMirror() { return QueueCoreDeltaError(Kind::notCoreMirror); }
    static QueueCoreDeltaError invalidRevision() { return QueueCoreDeltaError(Kind::invalidRevision); }
    static QueueCoreDeltaError cancelled() { return QueueCoreDeltaError(Kind::cancelled); }

    Kind kind() const { return m_kind; }
    // The target (unknown, existing, duplicate, invalid, invalidDownloaded) or the limit text.
    const QString &text() const { return m_text; }
    qint64 expected() const { return m_expected; }
    qint64 actual() const { return m_actual; }
    qint64 size() const { return m_size; }
    qint64 downloaded() const { return m_downloaded; }

    LocalizedMessage message() const;
    QString errorDescription() const;

    // Compares the details too: two staleRevision errors with different numbers are unequal.
    // Compare kind() to test for the category alone.
    friend bool operator==(const QueueCoreDeltaError &, const QueueCoreDeltaError &) = default;

private:
    explicit QueueCoreDeltaError(Kind k) : m_kind(k) {}
    static QueueCoreDeltaError withText(Kind k, QString text)
    {
        QueueCoreDeltaError e(k);
        e.m_text = std::move(text);
        return e;
    }

    Kind m_kind;
    QString m_text;
    // The zero defaults matter because operator== reads all fields, including those a factory
    // leaves alone.
    qint64 m_expected = 0;
    qint64 m_actual = 0;
    qint64 m_size = 0;
    qint64 m_downloaded = 0;
};
