#pragma once
// The old journal of one interrupted single-file download ("single-download.v1.json"). It is
// never written any more: read once at start, carried into the queue and deleted. Its record is
// also the core of each entry of the queue's oldest JSON journal.
#include "BrindleApp/downloads/SingleDownloadJob.h"
#include "BrindleApp/downloads/SingleDownloadPartialFile.h"
#include "BrindleApp/foundation/SingleDownloadJournalError.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <system_error>
#include <variant>

class SingleDownloadJournal {
public:
    static constexpr qint64 fileLimit = 16'384;

    struct Record {
        int version = 1;
        QUuid jobID;
        QString hubAddress;
        QString nickname;
        QString remotePath;
        QString remoteName;
        qint64 size = 0;
        QString tth;
        QString directory;
        QString fileName;
        qint64 received = 0;
        SingleDownloadPartialFile::Identity partial;
        double updatedAt = 0; // seconds since 2001-01-01 00:00:00 UTC

        // Every key is required; unknown keys are ignored. Nothing when a key is missing or
        // of the wrong type.
        static std::optional<Record> fromJson(const QJsonObject &object);
        friend bool operator==(const Record &, const Record &) = default;
    };

    // Why a record could not be carried over: the journal's own cases, or what moving the partial
    // file into its current place reported.
    struct RestoreError {
        std::variant<JournalFailure, SingleDownloadError, SingleDownloadFailureError, std::error_code> error;
        LocalizedMessage message() const;
    };

    struct Restored {
        SingleDownloadJob job;
        SingleDownloadPartialFile::Identity partial;
    };

    explicit SingleDownloadJournal(QString directory) : m_directory(std::move(directory)) {}
    QString path() const;

    Result<std::optional<Record>, JournalFailure> load() const;
    // Whether a file at the final name refuses the record. A partial file that holds every byte
    // may go on with its name taken: its whole-file check and a free name beside it end it.
    enum class FinalName { mustBeFree, mayBeTaken };
    static Result<Restored, RestoreError> restore(const Record &record, const QUuid &connectionID,
                                                  const SingleDownloadPolicy &policy, const QString &downloadsRoot,
                                                  FinalName finalName = FinalName::mustBeFree);
    // Deletes the journal; false when its deletion may not survive a power cut (the next start
    // then finds it again).
    bool clear() const;

    // Whole numbers only; a JSON number with a fraction is no integer.
    static std::optional<qint64> integer(const QJsonValue &value);

private:
    QString m_directory;
};
