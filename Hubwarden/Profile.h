#pragma once
// The helper's private profile folder: checked, locked and re-checked at every reply.
#include "Hubwarden/FD.h"

#include <string>
#include <sys/stat.h>

namespace hubbrowser {

class Profile {
public:
    static constexpr const char *kParent = "/tmp";
    static constexpr const char *kPrefix = "/tmp/vorren-hub-browser-";
    static constexpr const char *kMarker = ".vorren-hub-browser";
    static constexpr const char *kMarkerText = "VorrenHubBrowser-v1";
    static constexpr const char *kLock = ".vorren-hub-lock";

    Profile(std::string path, const std::string &token, const std::string &identity);

    // Throws Invalid("Hub profile identity changed") unless the folder is still the one
    // checked at construction.
    void validate() const;

    const std::string &path() const { return m_path; }

private:
    std::string m_path;
    FD m_folder;
    FD m_lock;
    struct stat m_status {};
};

}
