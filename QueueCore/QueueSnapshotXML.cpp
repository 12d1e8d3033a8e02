/*
 * Streams a snapshot file through the parser in chunks and returns either the complete record list
 * or one error. SafeQueueXMLStream checks the raw bytes, expat turns them into events, and the
 * delegate builds records from those events. Records are taken only after the final parse call and
 * endDocument, so a partly read file yields none.
 */
#include "QueueCore/QueueSnapshotXML.h"

#include "QueueCore/QueueSnapshotXMLDelegate.h"
#include "QueueCore/SafeQueueXMLStream.h"
#include "QueueCore/XMLHardening.h"

#include <expat.h>

namespace {
// Must fit an int, which is what expat takes as a buffer length.
constexpr int kReadChunk = 65'536;
}

Result<QList<QueueSnapshotRecord>, QueueSnapshotError> QueueSnapshotXML::read(const QUrl &location,
                                                                              bool rejectSymlinks,
                                                                              const QueueCancelToken &cancel)
{
    using R = Result<QList<QueueSnapshotRecord>, QueueSnapshotError>;
    if (cancel.isCancelled())
        return R::failure(QueueSnapshotError::cancelled());
    auto opened = SafeQueueXMLStream::open(location, rejectSymlinks, cancel);
    if (!opened)
        return R::failure(opened.error());
    SafeQueueXMLStream &stream = *opened.value();

    // Declared before the parser, so it is destroyed after it: the parser keeps a raw pointer to
    // the delegate.
    QueueSnapshotXMLDelegate delegate(cancel);
    // The encoding is fixed: the stream admits nothing but UTF-8, whatever a declaration says.
    const XMLHardening::Parser owned(XML_ParserCreate("UTF-8"));
    const XML_Parser parser = owned.get();
    if (!parser)
        return R::failure(QueueSnapshotError::unreadable(ru("не удалось проверить файл")));
    delegate.attach(parser);

    bool parsed = false;
    for (;;) {
        void *buffer = XML_GetBuffer(parser, kReadChunk);
        if (!buffer)
            break;
        const qint64 got = stream.read(static_cast<char *>(buffer), kReadChunk);
        if (got < 0)
            break;
        // The zero-length last call tells expat the input is over, which makes it reject elements
        // left open.
        if (XML_ParseBuffer(parser, int(got), got == 0) != XML_STATUS_OK)
            break;
        if (got == 0) {
            parsed = true;
            delegate.endDocument();
            break;
        }
    }
    stream.close();
    // The cause comes before the symptom: a refusal by the stream or delegate also ends the loop,
    // and only a plain syntax error should be reported by position.
    if (stream.failure())
        return R::failure(*stream.failure());
    if (delegate.failure())
        return R::failure(*delegate.failure());
    if (cancel.isCancelled())
        return R::failure(QueueSnapshotError::cancelled());
    if (parsed && delegate.completed())
        return R(delegate.takeRecords());
    return R::failure(QueueSnapshotError::invalidFormat(
        ru("XML, строка {0}, столбец {1}", qulonglong(XML_GetCurrentLineNumber(parser)),
           qulonglong(XML_GetCurrentColumnNumber(parser) + 1))));
}
