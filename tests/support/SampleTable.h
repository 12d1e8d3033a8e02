#pragma once
// A small table for the header helpers: columns known by identifier, titles in the current
// language, a few hundred rows.
#include "AppLocalization/L10n.h"
#include "BrindleApp/ui/app/TableColumns.h"

#include <QHash>
#include <QStandardItemModel>
#include <QTableView>

namespace kxtest {
inline const QStringList sampleColumnIDs{QStringLiteral("nick"), QStringLiteral("share"), QStringLiteral("tag"),
                                         QStringLiteral("description")};

// The titles as a language switch must show them; "description" is left out on purpose.
inline QHash<QString, QString> sampleTitles()
{
    return {{QStringLiteral("nick"), L10n::tr(ru("Ник"))},
            {QStringLiteral("share"), L10n::tr(ru("Раздача"))},
            {QStringLiteral("tag"), L10n::tr(ru("Тег"))}};
}

inline QStandardItemModel *sampleModel(int rows, QObject *parent)
{
    auto *model = new QStandardItemModel(rows, int(sampleColumnIDs.size()), parent);
    const QHash<QString, QString> titles = sampleTitles();
    for (int c = 0; c < sampleColumnIDs.size(); ++c) {
        model->setHeaderData(c, Qt::Horizontal, sampleColumnIDs[c], TableColumns::idRole);
        model->setHeaderData(c, Qt::Horizontal, titles.value(sampleColumnIDs[c], QStringLiteral("Описание")));
    }
    for (int r = 0; r < rows; ++r) {
        model->setItem(r, 0, new QStandardItem(QStringLiteral("user%1").arg(r, 3, 10, QLatin1Char('0'))));
        model->setItem(r, 1, new QStandardItem(QStringLiteral("%1 GiB").arg(r % 97)));
        model->setItem(r, 2, new QStandardItem(QStringLiteral("<KestrixDC++ V:0.1,M:A,H:1/0/0,S:3>")));
        model->setItem(r, 3, new QStandardItem(QStringLiteral("row %1").arg(r)));
    }
    return model;
}
}
