#pragma once
// The fresh private folder each Hubwarden run works in: its working and temporary folder, the
// place of its lock file and the folder its sandbox may write. Made in shared temporary space with
// a hostile local environment in mind: identity pinned at creation, marker created exclusively.
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/platform/Result.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

class HubSessionProfile {
public:
    // Name of every profile folder: this prefix, then the six characters mkdtemp chooses.
    static constexpr const char namePrefix[] = "vorren-hub-browser-";
    static constexpr const char markerName[] = ".vorren-hub-browser";
    static constexpr const char lockName[] = ".vorren-hub-lock";
    static constexpr double staleAfterSeconds = 7200;
    static constexpr int sweepLimit = 8192;
    // The marker's exact content (no line feed).
    static QByteArray marker();

    // Makes and checks a new folder, after sweeping stale ones of earlier runs.
    static Result<HubSessionProfile, HubError> create();

    HubSessionProfile(QString path, QString token, std::uint32_t device, std::uint64_t inode,
                      std::uint32_t owner);

    // The folder still is what this profile describes.
    Result<Unit, HubError> validate() const;

    // The folder path, without a trailing "/".
    const QString &path() const { return m_path; }
    const QString &token() const { return m_token; }
    std::uint32_t device() const { return m_device; }
    std::uint64_t inode() const { return m_inode; }
    std::uint32_t owner() const { return m_owner; }
    // Device and inode in decimal joined by ":", as the helper's "--identity" expects them.
    QString identity() const;

    friend bool operator==(const HubSessionProfile &, const HubSessionProfile &) = default;

private:
    QString m_path;
    QString m_token;
    std::uint32_t m_device;
    std::uint64_t m_inode;
    std::uint32_t m_owner;
};
