#pragma once
// A private profile folder for fuzzing sessions, made the way the application makes one.
#include "Hubwarden/Browser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace hubfuzz {

// The folders made for this run, removed when the fuzzer exits.
inline std::vector<std::string> &madeFolders()
{
    static std::vector<std::string> folders;
    return folders;
}

inline void removeFolders()
{
    for (const auto &path : madeFolders()) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

inline std::unique_ptr<hubbrowser::Browser> makeSession(bool adc, const char *encoding)
{
    char templ[] = "/tmp/vorren-hub-browser-XXXXXX";
    if (!::mkdtemp(templ))
        std::abort();
    const std::string path = templ;
    if (madeFolders().empty())
        std::atexit(removeFolders);
    madeFolders().push_back(path);
    const std::string marker = path + "/.vorren-hub-browser";
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, "VorrenHubBrowser-v1", 19) != 19)
        std::abort();
    ::close(fd);
    struct stat st {};
    ::lstat(path.c_str(), &st);
    hubbrowser::StartupOptions options;
    options.profile = path;
    options.token = "0123456789abcdef0123456789abcdef";
    options.identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    options.host = "hub.example.org";
    options.ip = "127.0.0.1";
    options.port = 411;
    options.relayPort = 9;
    options.encoding = encoding;
    options.adc = adc;
    auto session = std::make_unique<hubbrowser::Browser>(options);
    // The session's clock moves only by `nextTurn`, so a run with a fixed seed takes the same
    // paths every time, however fast the machine is.
    session->clockFrozenAt = hubbrowser::Browser::Clock::now();
    return session;
}

// One input later: a quarter of a second on, the same on every run.
inline void nextTurn(hubbrowser::Browser &session)
{
    session.clockSkew += std::chrono::milliseconds(250);
}

}
