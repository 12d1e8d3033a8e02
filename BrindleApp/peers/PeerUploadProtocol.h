#pragma once
// What a downloading peer asks of our upload side: a shared file or its tree leaves by root, or
// our own compressed file list, from a start offset for a length (none: to the end).
#include <QString>

#include <optional>

namespace PeerUploadProtocol {

struct Target {
    enum class Kind { file, tree, fileList };
    Kind kind = Kind::fileList;
    QString root; // 39 Base32 characters for file and tree, empty for the file list

    static Target file(QString root) { return {Kind::file, std::move(root)}; }
    static Target tree(QString root) { return {Kind::tree, std::move(root)}; }
    static Target fileList() { return {Kind::fileList, {}}; }
    friend bool operator==(const Target &, const Target &) = default;
};

struct Request {
    Target target;
    qint64 start = 0;
    std::optional<qint64> length;
    friend bool operator==(const Request &, const Request &) = default;
};

}
