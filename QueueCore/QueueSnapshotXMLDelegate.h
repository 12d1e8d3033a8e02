#pragma once
// Receives the parser's events for one queue snapshot and builds its records, validating the
// structure element by element (Downloads > Download > Segment | Source) with count and size
// limits. The first failure is final and stops the parser.
#include "QueueCore/QueueCancelToken.h"
#include "QueueCore/QueueSnapshotError.h"
#include "QueueCore/QueueSnapshotRecord.h"

#include <QList>
#include <QSet>
#include <QString>

#include <expat.h>

#include <optional>
#include <utility>
#include <vector>

class QueueSnapshotXMLDelegate {
public:
    explicit QueueSnapshotXMLDelegate(QueueCancelToken cancel = {}) : m_cancel(std::move(cancel)) {}
    QueueSnapshotXMLDelegate(const QueueSnapshotXMLDelegate &) = delete;
    QueueSnapshotXMLDelegate &operator=(const QueueSnapshotXMLDelegate &) = delete;

    void attach(XML_Parser parser);

    void startElement(const char *name, const char **attributes);
    void endElement(const char *name);
    void characters(const char *text, int length);
    void cdata();
    void declaration(); // an entity or document type declaration, or an external entity
    void endDocument();

    const std::optional<QueueSnapshotError> &failure() const { return m_failure; }
    bool completed() const { return m_completed; }
    QList<QueueSnapshotRecord> takeRecords() { return std::move(m_records); }

    static constexpr qint64 maximumSegments = 10'000;

private:
    struct Download {
        QString target;
        qint64 size = 0;
        QueuePriority priority = QueuePriority::normal;
        std::vector<std::pair<qint64, qint64>> segments; // [start, end)
    };

    void fail(QueueSnapshotError error);
    void startDownload(const char **attributes);
    void addSegment(const char **attributes);
    void finishDownload();

    QueueCancelToken m_cancel;
    XML_Parser m_parser = nullptr;
    QList<QueueSnapshotRecord> m_records;
    std::optional<QueueSnapshotError> m_failure;
    bool m_completed = false;
    enum class Element : unsigned char { downloads, download, segment, source, other };
    std::vector<Element> m_stack; // the open elements
    QSet<QString> m_targets;
    std::optional<Download> m_current;
    bool m_sawRoot = false;
};
