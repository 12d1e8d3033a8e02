#pragma once
// Every folder's children of a loaded list, sorted once (folders first, then by name the way a
// file browser orders them), so that the browser's most common question is a lookup. Immutable
// once built; may be read from any thread.
#include "QueueCore/DCFileList.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <stop_token>

enum class SavedFileListSort { name, size };

class SavedFileListIndex {
public:
    // Nothing when stopped while building.
    static std::optional<SavedFileListIndex> build(const DCFileList &document, std::stop_token stop = {});

    // One folder's rows: its own children whose names contain the trimmed query, in the sort.
    // Nothing when stopped.
    std::optional<QList<qint64>> rows(qint64 directory, const QString &query, SavedFileListSort sort, bool ascending,
                                      std::stop_token stop = {}) const;

    const DCFileList &document() const { return m_document; }
    const QHash<qint64, QList<qint64>> &childrenByName() const { return m_childrenByName; }
    const QHash<qint64, QList<qint64>> &directoryChildren() const { return m_directoryChildren; }

    // Letter case ignored, digit runs by value: the order of the desktop's file browser.
    static int compareNames(const QString &a, const QString &b);
    // Containment ignoring letter case and accents.
    static bool containsText(const QString &name, const QString &query);

private:
    explicit SavedFileListIndex(DCFileList document) : m_document(std::move(document)) {}
    DCFileList m_document;
    QHash<qint64, QList<qint64>> m_childrenByName;
    QHash<qint64, QList<qint64>> m_directoryChildren;
};
