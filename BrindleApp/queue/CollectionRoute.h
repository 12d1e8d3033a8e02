#pragma once
// Where a download is filed in the by-collection layout: a section folder, a collection folder
// and the inner folders below it. The section names are fixed Russian folder names, never
// translated.
#include <QString>
#include <QStringList>

struct CollectionRoute {
    enum class Section : unsigned char { addresses, people, other };

    Section section = Section::other;
    QString collection;
    QStringList inner;

    static QString rawValue(Section section);

    // The folder names from the section down.
    QStringList components() const { return QStringList{rawValue(section), collection} + inner; }

    friend bool operator==(const CollectionRoute &, const CollectionRoute &) = default;
};
