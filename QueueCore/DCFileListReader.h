#pragma once
// Turns the bytes of a Direct Connect file list (plain XML or bzip2) into a DCFileList, or
// fails with exactly one DCFileListError. Lists come from other people, so every size is
// capped before work is spent on it, document type and entity declarations never reach the
// parser, only strict UTF-8 is accepted, no tag, comment or other markup token may grow past
// MarkupTokenGauge's bound, and elements pass the strict rules of DCFileListXMLDelegate (the
// depth limit counts every open element, skipped ones too). Running out of memory anywhere in
// a read refuses the list (unreadable, "not enough memory") instead of ending the process.
//
// A compressed list is decoded while it is parsed: the bzip2 output streams through the
// checks into the parser (on a second thread for large lists), so the whole XML text is never
// held in memory. The outcome is the same as decompressing first, then checking, then parsing:
// a decompression failure outranks a refused text, which outranks a failed parse.
#include "BrindleApp/platform/Result.h"
#include "QueueCore/DCFileList.h"
#include "QueueCore/DCFileListError.h"
#include "QueueCore/DCFileListLimits.h"

#include <QByteArray>
#include <QUrl>

#include <stop_token>

class DCFileListReader {
public:
    DCFileListReader() = delete;

    // A saved list: a local regular file, read whole under limits.inputBytes, then decoded.
    static Result<DCFileList, DCFileListError> read(const QUrl &url, const DCFileListLimits &limits,
                                                    std::stop_token stop = {});
    // A list already in memory.
    static Result<DCFileList, DCFileListError> decode(const QByteArray &bytes, const DCFileListLimits &limits,
                                                      std::stop_token stop = {});
    // The capped bzip2 decoder on its own: exactly one stream, at most `limit` output bytes
    // (a negative limit counts as 0), nothing after the stream.
    static Result<QByteArray, DCFileListError> decompressBZip2(const QByteArray &bytes, qint64 limit,
                                                               std::stop_token stop = {});
};
