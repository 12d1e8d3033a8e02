#pragma once
// Short count texts: the number, a blank and the declined noun in the interface language
// ("21 файл", "3 файла", "1 user", "-2 files"). The number keeps its sign and has no grouping.
#include <QString>

class RussianPlural {
public:
    static QString files(long long count);
    static QString users(long long count);
};
