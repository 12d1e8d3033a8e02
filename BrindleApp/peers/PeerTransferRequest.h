#pragma once
// One client-to-client transfer as it passes from its requester through the peer session to
// the dialect: the exact command bytes, what is asked for and which answer is acceptable.
// Requests are made only by the builders below and never changed afterwards.
#include "BrindleApp/foundation/TigerTreeRoot.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <optional>

struct PeerTransferRequest {
    static constexpr qint64 listMaximum = 268435456; // 256 MiB
    static constexpr qint64 treeMaximum = 196608;    // 8,192 leaves of 24 bytes

    QByteArray command;
    QString kind;       // "file", "tthl" or "list"
    QString identifier; // "TTH/<root>", "files.xml.bz2", "files.xml" or a directory path
    qint64 start = 0;
    std::optional<qint64> expectedLength;
    QSet<QString> requiredFeatures;
    qint64 maximumLength = 0;
    qint64 unit = 1;

    // A file list of any form (compressed, plain, recursive listing): the one kind whose
    // oversize answer is reported as listTooLarge, whichever dialect carries it.
    bool isList() const
    {
        return kind == QLatin1String("list") || identifier == QLatin1String("files.xml.bz2")
            || identifier == QLatin1String("files.xml");
    }

    friend bool operator==(const PeerTransferRequest &, const PeerTransferRequest &) = default;

    // NMDC: "$ADCGET ... |".
    static const PeerTransferRequest &fileList();
    static const PeerTransferRequest &plainFileList();
    static const PeerTransferRequest &recursiveFileList();
    static PeerTransferRequest file(const TigerTreeRoot &root, qint64 start, qint64 length);
    static PeerTransferRequest tree(const TigerTreeRoot &root);

    // ADC: "CGET ...\n".
    static const PeerTransferRequest &adcFileList();
    static const PeerTransferRequest &adcPlainFileList();
    static const PeerTransferRequest &adcRecursiveFileList();
    static PeerTransferRequest adcFile(const TigerTreeRoot &root, qint64 start, qint64 length);
    static PeerTransferRequest adcTree(const TigerTreeRoot &root);
};

// How long one transfer may take: in all, or without a received payload chunk.
struct PeerTransferTimeout {
    enum class Kind { total, inactivity };
    Kind kind = Kind::inactivity;
    double seconds = 0;

    static PeerTransferTimeout total(double s) { return {Kind::total, s}; }
    static PeerTransferTimeout inactivity(double s) { return {Kind::inactivity, s}; }
    friend bool operator==(const PeerTransferTimeout &, const PeerTransferTimeout &) = default;
};
