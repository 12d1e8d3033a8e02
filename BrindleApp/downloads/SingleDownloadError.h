#pragma once
// The refusals of a download job: checked state changes, selection rules and start-up checks.
#include "AppLocalization/LocalizedMessage.h"

#include <QString>

class SingleDownloadError {
public:
    enum class Kind : unsigned char {
        invalidTransition,
        invalidTTH,
        missingTTH,
        invalidSize,
        sizeExceedsPolicy,
        notAFile,
        incompleteEntry,
        unknownNode,
        invalidFileName,
        destinationNotDirectory,
        destinationIsSymlink,
        destinationCollision,
        partialCollision,
        insufficientSpace,
        sourceSessionMismatch,
        lengthMismatch,
        noPermission,
        badData,
        partialMissing,
    };

    SingleDownloadError(Kind kind) : m_kind(kind) {} // NOLINT: a payload-free case reads as its kind
    // `from` is the state's name, `via` the transition's word.
    static SingleDownloadError invalidTransition(QString from, QString via)
    {
        SingleDownloadError e(Kind::invalidTransition);
        e.m_from = std::move(from);
        e.m_via = std::move(via);
        return e;
    }

    Kind kind() const { return m_kind; }
    const QString &from() const { return m_from; }
    const QString &via() const { return m_via; }

    LocalizedMessage message() const;
    QString errorDescription() const;
    // A problem of the local volume rather than of a source.
    static bool isStorage(const SingleDownloadError &error)
    {
        return error.m_kind == Kind::insufficientSpace || error.m_kind == Kind::noPermission;
    }

    friend bool operator==(const SingleDownloadError &, const SingleDownloadError &) = default;

private:
    Kind m_kind;
    QString m_from;
    QString m_via;
};
