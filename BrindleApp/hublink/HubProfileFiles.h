#pragma once
// File operations on helper profile folders in shared temporary space. Every path component is
// opened without following symbolic links, so nobody else on the machine can redirect us.
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/platform/Result.h"

#include <QByteArray>

#include <sys/stat.h>

namespace HubProfileFiles {

// Owns one open descriptor and closes it on every way out.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int raw) : m_raw(raw) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor(Descriptor &&other) noexcept : m_raw(other.m_raw) { other.m_raw = -1; }
    Descriptor &operator=(Descriptor &&other) noexcept;
    ~Descriptor();

    int raw() const { return m_raw; }
    bool valid() const { return m_raw >= 0; }

private:
    int m_raw = -1;
};

// The real parent of profile folders, and the start of every profile folder path.
inline constexpr const char parentPath[] = "/tmp";
inline constexpr const char pathPrefix[] = "/tmp/vorren-hub-browser-";

// Opens a profile folder for reading, component by component from "/", never following a link.
Result<Descriptor, HubError> openDirectory(const QByteArray &path);
// The folder's status, when it is a directory of ours with permission bits exactly 0700.
Result<struct stat, HubError> directoryInfo(const Descriptor &directory);
// Writes all bytes, repeating after interruptions.
Result<Unit, HubError> write(const QByteArray &bytes, const Descriptor &file);

}
