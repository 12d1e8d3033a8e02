#pragma once
// The large queue the queue benchmarks measure: one folder of many files, the rest in folders
// of 100 files under 400 collections, names built from a few words (some not ASCII).
#include "QueueCore/QueueCoreRecord.h"

#include <QList>
#include <QString>

#include <random>

namespace {
const char *const words[] = {"Track",  "Concert", "Лекция", "Sonata", "Backup", "Фильм",   "Episode", "Mix",
                             "Résumé", "Album",   "Season", "Запись", "Demo",   "Release", "Archive", "Straße"};
const char *const extensions[] = {"mp3", "flac", "mkv", "avi", "zip", "iso", "jpg", "pdf"};

// 4,000,000 downloads: one folder of 100,000 files, the rest in folders of 100 files under
// 400 collections, names built from a few words so that searches hit a real share of rows.
QList<QueueCoreRecord> makeRecords(qint64 count, qint64 bigFolderFiles)
{
    std::mt19937_64 rng(42);
    QList<QueueCoreRecord> records;
    records.reserve(count);
    for (qint64 i = 0; i < count; ++i) {
        const QString name = QStringLiteral("%1 %2 - %3.%4")
                                 .arg(QString::fromUtf8(words[rng() % 16]))
                                 .arg(rng() % 100'000)
                                 .arg(QString::fromUtf8(words[rng() % 16]))
                                 .arg(QString::fromUtf8(extensions[rng() % 8]));
        QString folder;
        if (i < bigFolderFiles)
            folder = QStringLiteral("/home/user/Downloads/Big folder");
        else
            folder = QStringLiteral("/home/user/Downloads/Collection %1/Folder %2").arg((i / 100) % 400).arg(i / 100);
        const qint64 size = qint64(rng() % 4'000'000'000ULL);
        const qint64 downloaded = rng() % 4 == 0 ? 0 : qint64(rng() % quint64(size + 1));
        records.append(QueueCoreRecord(folder + QLatin1Char('/') + name + QString::number(i), size,
                                       QueuePriority(rng() % 6), downloaded));
    }
    return records;
}
}
