#pragma once
// A fresh helper profile folder made the way the application makes one: mode 0700 under
// /tmp/vorren-hub-browser-<name>, holding only the marker file; removed again on destruction.
#include <string>

namespace hubtest {

class TestProfileFolder {
public:
    TestProfileFolder();
    ~TestProfileFolder();
    TestProfileFolder(const TestProfileFolder &) = delete;
    TestProfileFolder &operator=(const TestProfileFolder &) = delete;

    const std::string &path() const { return m_path; }
    // "device:inode" as the application records it.
    std::string identity() const;
    bool valid() const { return !m_path.empty(); }
    static std::string token() { return "0123456789abcdef0123456789abcdef"; }

private:
    std::string m_path;
};

}
