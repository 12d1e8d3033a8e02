#pragma once
// Where the application's helper programs are: next to the executable in a build tree,
// <prefix>/libexec/kestrixdc/ when installed.
#include <QString>

class HelperLocation {
public:
    static QString helperPath(const QString &name);
};
