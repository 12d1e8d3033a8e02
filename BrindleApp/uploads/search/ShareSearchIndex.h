#pragma once
// A compact, read-only index of every servable shared file, built in one call and then only
// read (from any thread). Names are kept twice, as shown and folded for matching; files lie in
// runs of one folder ("stretches"); the trigrams and bytes of file and folder names, and the
// four-byte grams of file names, lead a search straight to the few files that can hold all its
// words, and a hash table finds files by TTH. The only
// mutable part is the small answer cache, shared by all copies of one build.
#include "BrindleApp/hublink/HubIncomingSearch.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/uploads/search/QuadgramBits.h"
#include "BrindleApp/uploads/search/TrigramPostings.h"

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class ShareSearchIndex {
public:
    using Directory = ShareStore::Directory;

    struct File {
        QString path; // published folder name down to the file name, "\" between them
        qint64 size = 0;
        QString root;
        friend bool operator==(const File &, const File &) = default;
    };

    // Byte strings back to back; string i runs from starts[i] to starts[i + 1].
    struct Names {
        std::vector<std::uint8_t> bytes;
        std::vector<std::int32_t> starts{0};
        qsizetype count() const { return qsizetype(starts.size()) - 1; }
        std::string_view at(qsizetype i) const
        {
            return {reinterpret_cast<const char *>(bytes.data()) + starts[size_t(i)],
                    size_t(starts[size_t(i) + 1] - starts[size_t(i)])};
        }
        void append(const QByteArray &b)
        {
            bytes.insert(bytes.end(), b.begin(), b.end());
            starts.push_back(std::int32_t(bytes.size()));
        }
    };

    // The answers of recent term searches of one build.
    class Recent {
    public:
        static constexpr int capacity = 256;
        struct Key {
            QStringList terms; // canonically composed, so equivalent spellings meet
            qint64 type = 0;
            HubIncomingSearch::SizeMode sizeMode = HubIncomingSearch::SizeMode::any;
            qint64 size = 0;
            int limit = 0;
            friend bool operator==(const Key &, const Key &) = default;
        };
        QList<File> answers(const Key &key, const std::function<QList<File>()> &compute);
        qsizetype size() const;

    private:
        mutable std::mutex m_lock;
        QHash<Key, QList<File>> m_found;
        std::vector<Key> m_order;
        int m_oldest = 0;
    };

    explicit ShareSearchIndex(const QList<Directory> &directories = {});

    QList<File> answers(const HubIncomingSearch &search, int limit) const;
    QList<File> walk(const HubIncomingSearch &search, int limit) const;

    static QList<int> kinds(const QString &name);
    static QByteArray key(const QString &text);
    static qsizetype nameBytes(const QString &path);

    std::optional<std::int32_t> file(const QString &root) const;
    File answer(std::int32_t file) const;
    std::int32_t folder(std::int32_t file) const;

    // Read by tests and the benchmark.
    qsizetype fileCount() const { return fileKeys.count(); }
    qsizetype folderCount() const { return folderKeys.count(); }
    const std::shared_ptr<Recent> &cache() const { return recent; }
    size_t bytesHeld() const;

    Names folderKeys;
    std::vector<QString> folderNames;
    std::vector<std::int32_t> folderParent;
    Names fileKeys;
    Names fileNames;
    std::vector<qint64> sizes;
    std::vector<std::uint16_t> kindBits;
    std::vector<std::uint8_t> roots;
    std::vector<std::int32_t> rootTable;
    std::vector<std::int32_t> stretchStarts;
    std::vector<std::int32_t> stretchFolder;
    // Files below each folder lie in [folderFirst, folderEnd) (empty when none do).
    std::vector<std::int32_t> folderFirst;
    std::vector<std::int32_t> folderEnd;
    TrigramPostings fileGrams;
    TrigramPostings folderGrams;
    // The same for single bytes, for words shorter than a trigram.
    TrigramPostings fileBytes;
    TrigramPostings folderBytes;
    // The four-byte grams of file names, to drop the files holding a word's trigrams apart.
    QuadgramBits fileQuads;

private:
    std::shared_ptr<Recent> recent;
};

size_t qHash(const ShareSearchIndex::Recent::Key &key, size_t seed = 0);
