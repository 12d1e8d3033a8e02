#pragma once
// Writes the user's own Direct Connect file list (files.xml and its bzip2 form) from the
// shared root folders and their files. The whole input is validated and built into a folder
// tree before the first byte is produced; the text is written in a fixed order (folders, then
// files, each by the bytes of their UTF-8 names) and streamed through bzip2 with block size 9,
// its blocks compressed on several threads and joined into one standard stream.
//
// Everything written is something a strict reader accepts: names must be single safe path
// components, and the generator and media texts lose the characters XML or our own reader
// would refuse (controls, lone surrogates, U+FFFE/U+FFFF, line and paragraph separators).
#include "BrindleApp/platform/Result.h"
#include "QueueCore/DCFileListMedia.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class DCFileListWriter {
public:
    DCFileListWriter() = delete;

    // One shared file: its path below the shared root, the file name last.
    struct Entry {
        QStringList components;
        qint64 size = 0;
        QString tth;
        std::optional<DCFileListMedia> media;

        Entry(QStringList components_, qint64 size_, QString tth_, std::optional<DCFileListMedia> media_ = {})
            : components(std::move(components_)), size(size_), tth(std::move(tth_)), media(std::move(media_))
        {
        }
        friend bool operator==(const Entry &, const Entry &) = default;
    };

    // One shared root folder with every file below it, in any order.
    struct Directory {
        QString name;
        std::vector<Entry> entries;

        Directory(QString name_, std::vector<Entry> entries_) : name(std::move(name_)), entries(std::move(entries_)) {}
        friend bool operator==(const Directory &, const Directory &) = default;
    };

    class WriterError {
    public:
        enum class Kind { invalidName, duplicate, invalidEntry, compression, tooLarge, output };
        static WriterError invalidName(QString name) { return {Kind::invalidName, std::move(name)}; }
        static WriterError duplicate(QString name) { return {Kind::duplicate, std::move(name)}; }
        static WriterError invalidEntry() { return {Kind::invalidEntry, {}}; }
        static WriterError compression() { return {Kind::compression, {}}; }
        static WriterError tooLarge() { return {Kind::tooLarge, {}}; }
        static WriterError output() { return {Kind::output, {}}; }
        Kind kind() const { return m_kind; }
        // The offending name for invalidName and duplicate.
        const QString &name() const { return m_name; }
        friend bool operator==(const WriterError &, const WriterError &) = default;

    private:
        WriterError(Kind kind, QString name) : m_kind(kind), m_name(std::move(name)) {}
        Kind m_kind;
        QString m_name;
    };

    // Streams the compressed list into fd from its current position (no seek, sync or close)
    // and gives the number of compressed bytes written. Fails with tooLarge once more than
    // `limit` bytes were written; what was written stays, the caller discards the file.
    static Result<qint64, WriterError> writeCompressed(const std::vector<Directory> &directories, const QString &cid,
                                                       const QString &generator, int fd, qint64 limit);

    static Result<QByteArray, WriterError> xml(const std::vector<Directory> &directories, const QString &cid,
                                               const QString &generator);
    static Result<QByteArray, WriterError> xml(const QString &rootName, const std::vector<Entry> &entries,
                                               const QString &cid, const QString &generator);
    static Result<QByteArray, WriterError> compressed(const std::vector<Directory> &directories, const QString &cid,
                                                      const QString &generator);
    static Result<QByteArray, WriterError> compressed(const QString &rootName, const std::vector<Entry> &entries,
                                                      const QString &cid, const QString &generator);
    // The bytes as one bzip2 stream (block size 9).
    static Result<QByteArray, WriterError> bzip2(const QByteArray &bytes);
};
