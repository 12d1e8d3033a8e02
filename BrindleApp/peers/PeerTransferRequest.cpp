/*
 * Builds the requests that ask a peer for a file list, a byte range of a file or a hash tree, each
 * as a ready command line plus the same facts as fields. Two dialects run in parallel: `$ADCGET`
 * ended by `|`, and `CGET` ended by a newline. Requests without parameters are built once and
 * shared by const reference; those naming a Tiger root are built per call and returned by value.
 */
#include "BrindleApp/peers/PeerTransferRequest.h"

namespace {

// Nothing compares `command` with the other arguments, so a changed name, start or length in the
// text must be changed in the fields too.
PeerTransferRequest make(QByteArray command, const char *kind, QString identifier, qint64 start,
                         std::optional<qint64> expected, QSet<QString> requiredFeatures, qint64 maximum, qint64 unit)
{
    PeerTransferRequest r;
    r.command = std::move(command);
    r.kind = QString::fromLatin1(kind);
    r.identifier = std::move(identifier);
    r.start = start;
    r.expectedLength = expected;
    r.requiredFeatures = std::move(requiredFeatures);
    r.maximumLength = maximum;
    r.unit = unit;
    return r;
}

QString s(const char *text) { return QString::fromLatin1(text); }
QByteArray n(qint64 v) { return QByteArray::number(v); }

}

const PeerTransferRequest &PeerTransferRequest::fileList()
{
    // The -1 in the command leaves the length open, so the expected length is `nullopt` and only
    // `listMaximum` gives a bound.
    static const PeerTransferRequest r = make("$ADCGET file files.xml.bz2 0 -1|", "file", s("files.xml.bz2"), 0,
                                              std::nullopt, {s("ADCGet"), s("XmlBZList")}, listMaximum, 1);
    return r;
}

const PeerTransferRequest &PeerTransferRequest::plainFileList()
{
    static const PeerTransferRequest r = make("$ADCGET file files.xml 0 -1|", "file", s("files.xml"), 0, std::nullopt,
                                              {s("ADCGet")}, listMaximum, 1);
    return r;
}

const PeerTransferRequest &PeerTransferRequest::recursiveFileList()
{
    static const PeerTransferRequest r =
        make("$ADCGET list / 0 -1 RE1|", "list", s("/"), 0, std::nullopt, {s("ADCGet")}, listMaximum, 1);
    return r;
}

PeerTransferRequest PeerTransferRequest::file(const TigerTreeRoot &root, qint64 start, qint64 length)
{
    const QByteArray b32 = root.base32().toLatin1();
    // `length` is both the expected length and the maximum, so it must be a real byte count: start
    // 100 and length 50 end the command with ` 100 50|`.
    return make("$ADCGET file TTH/" + b32 + ' ' + n(start) + ' ' + n(length) + '|', "file",
                QStringLiteral("TTH/") + root.base32(), start, length, {s("ADCGet")}, length, 1);
}

PeerTransferRequest PeerTransferRequest::tree(const TigerTreeRoot &root)
{
    // The unit is 24 because a tree is a run of Tiger hashes of 24 bytes each; the other requests
    // count single bytes.
    return make("$ADCGET tthl TTH/" + root.base32().toLatin1() + " 0 -1|", "tthl", QStringLiteral("TTH/") + root.base32(),
                0, std::nullopt, {s("ADCGet"), s("TTHL")}, treeMaximum, 24);
}

const PeerTransferRequest &PeerTransferRequest::adcFileList()
{
    static const PeerTransferRequest r = make("CGET file files.xml.bz2 0 -1\n", "file", s("files.xml.bz2"), 0,
                                              std::nullopt, {s("BASE")}, listMaximum, 1);
    return r;
}

const PeerTransferRequest &PeerTransferRequest::adcPlainFileList()
{
    static const PeerTransferRequest r =
        make("CGET file files.xml 0 -1\n", "file", s("files.xml"), 0, std::nullopt, {s("BASE")}, listMaximum, 1);
    return r;
}

const PeerTransferRequest &PeerTransferRequest::adcRecursiveFileList()
{
    static const PeerTransferRequest r =
        make("CGET list / 0 -1 RE1\n", "list", s("/"), 0, std::nullopt, {s("BASE")}, listMaximum, 1);
    return r;
}

PeerTransferRequest PeerTransferRequest::adcFile(const TigerTreeRoot &root, qint64 start, qint64 length)
{
    // Naming content by its Tiger root adds `TIGR` to the required features, which the list
    // requests of this dialect do without.
    return make("CGET file TTH/" + root.base32().toLatin1() + ' ' + n(start) + ' ' + n(length) + '\n', "file",
                QStringLiteral("TTH/") + root.base32(), start, length, {s("BASE"), s("TIGR")}, length, 1);
}

PeerTransferRequest PeerTransferRequest::adcTree(const TigerTreeRoot &root)
{
    return make("CGET tthl TTH/" + root.base32().toLatin1() + " 0 -1\n", "tthl", QStringLiteral("TTH/") + root.base32(),
                0, std::nullopt, {s("BASE"), s("TIGR")}, treeMaximum, 24);
}
