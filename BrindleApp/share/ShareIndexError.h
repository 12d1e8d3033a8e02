/*
 * Carries one failure of the stored index as a kind plus a version number; the factory functions
 * set the version to 0 wherever it has no meaning.
 */
#pragma once
// Why the stored share index could not be read or written.
#include "AppLocalization/LocalizedMessage.h"

#include <QtGlobal>

struct ShareIndexError {
    enum class Kind { incompatible, unreadable, corrupt, writeFailed };
    Kind kind = Kind::corrupt;
    quint32 version = 0; // for incompatible

    static ShareIndexError incompatible(quint32 v) { return {Kind::incompatible, v}; }
    static ShareIndexError unreadable() { return {Kind::unreadable, 0}; }
    static ShareIndexError corrupt() { return {Kind::corrupt, 0}; }
    static ShareIndexError writeFailed() { return {Kind::writeFailed, 0}; }

    LocalizedMessage userText() const;
    QString errorDescription() const;

    // The version counts only for incompatible: versions 4 and 5 make different errors there,
    // while two corrupt errors are equal whatever their versions.
    friend bool operator==(const ShareIndexError &a, const ShareIndexError &b)
    {
        return a.kind == b.kind && (a.kind != Kind::incompatible || a.version == b.version);
    }
};
