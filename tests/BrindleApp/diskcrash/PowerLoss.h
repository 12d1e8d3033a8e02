#pragma once
// Plays back the undo journal the file-call layer (DiskFaultLayer.cpp) kept while a program ran
// below a folder, once that program is dead: the folder then holds what a power cut at the
// instant of the kill would have left on a disk that keeps only what was flushed.
//   - A folder whose names changed since it was last flushed gets back the names it had then
//     (names made since go, names removed or renamed away come back, from the layer's hard links
//     or from where the file went); a folder it names that is gone is made again.
//   - A file whose content changed since it was last flushed gets back the content it had then
//     (a flush it changed during made the content it began with durable); one made since and
//     never flushed is empty.
//   - SQLite's shared memory (-shm) is gone.
// Returns what could not be played back (empty when all went well).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace powerloss {

struct Entry {
    bool folder = false;
    ino_t ino = 0;
    std::string name;
};

// One line of the layer's journal: "<kind> <inode> [<file> [<place>]]".
struct Noted {
    std::string kind;
    ino_t ino = 0;
    std::string file, place;
};

// Calls `each` with every line of the journal's log, in order.
template <typename Each>
void readLog(const std::string &journal, Each each)
{
    std::ifstream log(journal + "/log");
    std::string line;
    while (std::getline(log, line)) {
        std::istringstream words(line);
        Noted n;
        unsigned long long ino = 0;
        words >> n.kind >> ino >> n.file;
        n.ino = ino_t(ino);
        std::getline(words, n.place);
        if (!n.place.empty() && n.place.front() == ' ')
            n.place.erase(0, 1);
        each(n, line);
    }
}

// The files and folders, by inode, whose flush had begun and not returned when the program was
// killed: its caller was never told, so what that flush made durable, or did not, is either way.
inline std::set<ino_t> flushingAtKill(const std::string &journal)
{
    std::map<ino_t, int> open;
    readLog(journal, [&](const Noted &n, const std::string &) {
        if (n.kind == "B")
            ++open[n.ino];
        else if (n.kind == "R" && --open[n.ino] <= 0)
            open.erase(n.ino);
    });
    std::set<ino_t> out;
    for (const auto &[ino, count] : open)
        out.insert(ino);
    return out;
}

// Every file and folder below `top` by inode (a file's first name found).
inline void walk(const std::string &top, std::map<ino_t, std::string> &files, std::map<ino_t, std::string> &folders)
{
    struct stat st {};
    if (::lstat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    folders.emplace(st.st_ino, top);
    DIR *d = ::opendir(top.c_str());
    if (!d)
        return;
    std::vector<std::string> names;
    while (const dirent *e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.emplace_back(e->d_name);
    ::closedir(d);
    for (const std::string &n : names) {
        const std::string path = top + '/' + n;
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            walk(path, files, folders);
        else if (S_ISREG(st.st_mode))
            files.emplace(st.st_ino, path);
    }
}

inline std::vector<Entry> listing(const std::string &file)
{
    std::vector<Entry> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 4)
            continue;
        Entry e;
        e.folder = line[0] == 'd';
        const std::size_t space = line.find(' ', 2);
        if (space == std::string::npos)
            continue;
        e.ino = ino_t(std::stoull(line.substr(2, space - 2)));
        e.name = line.substr(space + 1);
        out.push_back(e);
    }
    return out;
}

inline std::vector<Entry> present(const std::string &folder)
{
    std::vector<Entry> out;
    DIR *d = ::opendir(folder.c_str());
    if (!d)
        return out;
    while (const dirent *e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        struct stat st {};
        if (::lstat((folder + '/' + n).c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
            continue;
        out.push_back({S_ISDIR(st.st_mode), st.st_ino, n});
    }
    ::closedir(d);
    return out;
}

inline bool removeAll(const std::string &path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return true;
    if (S_ISDIR(st.st_mode)) {
        for (const Entry &e : present(path))
            removeAll(path + '/' + e.name);
        return ::rmdir(path.c_str()) == 0;
    }
    return ::unlink(path.c_str()) == 0;
}

inline bool copyContent(const std::string &from, const std::string &to)
{
    std::ifstream in(from, std::ios::binary);
    if (!in && !from.empty())
        return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0)
        return false;
    bool ok = true;
    char buffer[1 << 16];
    while (!from.empty() && ok && in) {
        in.read(buffer, sizeof buffer);
        const std::streamsize n = in.gcount();
        ok = n <= 0 || ::write(out, buffer, std::size_t(n)) == n;
    }
    ::close(out);
    return ok;
}

inline std::vector<std::string> replay(const std::string &root, const std::string &journal)
{
    std::vector<std::string> problems;
    // What was durable, by inode: a file's content as a copy ("" for empty), a folder's names.
    std::map<ino_t, std::string> contents;
    std::map<ino_t, std::string> listings;
    std::map<ino_t, std::string> listedAt;
    readLog(journal, [&](const Noted &n, const std::string &line) {
        if (n.kind == "C")
            contents.emplace(n.ino, n.file);
        else if (n.kind == "N")
            contents.emplace(n.ino, std::string());
        else if (n.kind == "S")
            contents.erase(n.ino);
        else if (n.kind == "G")
            contents[n.ino] = n.file;
        else if (n.kind == "D") {
            listings.emplace(n.ino, n.file);
            listedAt.emplace(n.ino, n.place);
        } else if (n.kind == "T") {
            listings.erase(n.ino);
        } else if (n.kind == "A") {
            contents.clear();
            listings.clear();
        } else if (n.kind == "X") {
            problems.push_back(line);
        }
    });
    const std::string stash = journal + "/stash";
    ::mkdir(stash.c_str(), 0700);
    int stashed = 0;
    const auto where = [&](std::map<ino_t, std::string> &files, std::map<ino_t, std::string> &folders) {
        files.clear();
        folders.clear();
        walk(root, files, folders);
        walk(stash, files, folders);
        walk(journal, files, folders); // the kept links
    };
    std::map<ino_t, std::string> files, folders;
    // First every name a folder did not durably hold goes aside.
    where(files, folders);
    for (const auto &[ino, list] : listings) {
        const auto at = folders.find(ino);
        if (at == folders.end())
            continue;
        const std::vector<Entry> durable = listing(list);
        for (const Entry &e : present(at->second)) {
            bool kept = false;
            for (const Entry &d : durable)
                kept = kept || (d.name == e.name && d.ino == e.ino && d.folder == e.folder);
            if (!kept && ::rename((at->second + '/' + e.name).c_str(), (stash + '/' + std::to_string(++stashed)).c_str()) != 0)
                problems.push_back("cannot set aside " + at->second + '/' + e.name);
        }
    }
    // Then every name it durably held comes back; folders before what they hold.
    std::set<ino_t> done;
    std::map<ino_t, ino_t> remade; // a folder made again: its old inode, its new one
    for (int pass = 0; pass < 8 && done.size() < listings.size(); ++pass) {
        where(files, folders);
        for (const auto &[ino, list] : listings) {
            if (done.count(ino))
                continue;
            auto at = folders.find(remade.count(ino) ? remade[ino] : ino);
            if (at == folders.end() || at->second.compare(0, stash.size(), stash) == 0)
                continue;
            done.insert(ino);
            for (const Entry &d : listing(list)) {
                const std::string to = at->second + '/' + d.name;
                struct stat st {};
                if (::lstat(to.c_str(), &st) == 0)
                    continue;
                if (d.folder) {
                    const auto from = folders.find(d.ino);
                    if (from != folders.end() && ::rename(from->second.c_str(), to.c_str()) == 0)
                        continue;
                    if (::mkdir(to.c_str(), 0700) == 0 && ::lstat(to.c_str(), &st) == 0)
                        remade[d.ino] = st.st_ino;
                    else
                        problems.push_back("cannot make again " + to);
                } else {
                    const auto from = files.find(d.ino);
                    if (from == files.end() || ::link(from->second.c_str(), to.c_str()) != 0)
                        problems.push_back("lost " + to);
                }
            }
            // A folder moved in place changes the paths found: look again.
            where(files, folders);
            at = folders.end();
        }
    }
    // Every file's content as it was when last flushed.
    where(files, folders);
    for (const auto &[ino, copy] : contents) {
        const auto at = files.find(ino);
        if (at == files.end() || at->second.compare(0, root.size(), root) != 0)
            continue;
        if (!copyContent(copy, at->second))
            problems.push_back("cannot put back the content of " + at->second);
    }
    // The shared memory of SQLite databases is lost with the power.
    for (const auto &[ino, path] : files)
        if (path.size() > 4 && path.compare(path.size() - 4, 4, "-shm") == 0 && path.compare(0, root.size(), root) == 0)
            ::unlink(path.c_str());
    removeAll(journal);
    return problems;
}

} // namespace powerloss
