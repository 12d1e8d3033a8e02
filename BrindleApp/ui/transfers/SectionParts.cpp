/*
 * Supplies the common parts of the transfer tables: header data and titles, remembered column
 * layout, tab strip and divider. A span of Column records drives the table side: its order gives
 * the section numbers, and its Latin-1 ids link the header, the titles and the stored layout. The
 * functions keep no state of their own; objects they create go to the caller's parent or owner.
 */
#include "BrindleApp/ui/transfers/SectionParts.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/app/RememberTableScroll.h"
#include "BrindleApp/ui/app/TableColumns.h"
#include "BrindleApp/ui/workspace/WorkspaceTabStrip.h"

#include <QFrame>
#include <QHeaderView>

QStringList SectionParts::ids(std::span<const Column> columns)
{
    QStringList out;
    for (const Column &c : columns)
        out << QString::fromLatin1(c.id);
    return out;
}

QVariant SectionParts::header(std::span<const Column> columns, int section, Qt::Orientation orientation, int role)
{
    // The negative check must come before the cast to size_t below, where -1 would become a huge
    // index. With three columns, section 3 already yields an empty QVariant.
    if (orientation != Qt::Horizontal || section < 0 || section >= int(columns.size()))
        return {};
    const QString id = QString::fromLatin1(columns[size_t(section)].id);
    // Keeps the untranslated id reachable, since the visible title changes with the language.
    if (role == TableColumns::idRole)
        return id;
    if (role == Qt::DisplayRole)
        return title(id);
    return {};
}

QString SectionParts::title(const QString &id)
{
    if (id == QStringLiteral("folder"))
        return L10n::tr(ru("Папка"));
    if (id == QStringLiteral("name"))
        return L10n::tr(ru("Имя"));
    if (id == QStringLiteral("user"))
        return L10n::tr(ru("Пользователь"));
    if (id == QStringLiteral("status"))
        return L10n::tr(ru("Передача / очередь"));
    if (id == QStringLiteral("progress"))
        return L10n::tr(ru("Готово"));
    if (id == QStringLiteral("speed"))
        return L10n::tr(ru("Скорость"));
    if (id == QStringLiteral("remaining"))
        return L10n::tr(ru("Осталось"));
    if (id == QStringLiteral("size"))
        return L10n::tr(ru("Размер"));
    if (id == QStringLiteral("slots"))
        return L10n::tr(ru("Слоты"));
    if (id == QStringLiteral("hub"))
        return L10n::tr(ru("Хаб"));
    if (id == QStringLiteral("duration"))
        return L10n::tr(ru("Длительность"));
    if (id == QStringLiteral("finished"))
        return L10n::tr(ru("Завершено"));
    // An unknown id is shown as it stands, so a new column without a title still gets header text.
    return id;
}

SectionParts::ColumnMemory SectionParts::remember(QAbstractItemView *view, QHeaderView *header,
                                                  std::span<const Column> columns, const QString &layoutKey,
                                                  const QString &widthsKey, UserDefaults &defaults, QObject *owner)
{
    // The header needs its sections by now, as resizing a missing one has no effect. These widths
    // are only the starting point, so they are set before restore.
    for (int i = 0; i < int(columns.size()); ++i)
        header->resizeSection(i, columns[size_t(i)].ideal);
    ColumnMemory memory;
    memory.layout = new NativeTableColumnLayout(header, layoutKey, QStringLiteral("name"), defaults, true, owner);
    // Bounds go in before restore so that they are already known when it runs. QWIDGETSIZE_MAX
    // leaves the width without a practical upper limit.
    for (const Column &c : columns)
        memory.layout->setBounds(QString::fromLatin1(c.id), c.minimum, QWIDGETSIZE_MAX);
    memory.layout->restore();
    QList<std::pair<QString, QString>> titles;
    for (const QString &id : ids(columns))
        titles.append({id, title(id)});
    memory.widths = persistTableColumnWidths(view, defaults, widthsKey, titles);
    return memory;
}

QWidget *SectionParts::tabStrip(QWidget *parent, const QString &objectName, WorkspaceInsetSegmentedControl *&tabs)
{
    auto *strip = new WorkspaceTabStrip(objectName, QMargins(8, 6, 8, 6), parent);
    // The strip is returned for placing in a layout, while tabs is overwritten with the control
    // inside it.
    tabs = strip->control();
    return strip;
}

void SectionParts::label(WorkspaceInsetSegmentedControl &control, const QStringList &titles, const QString &help,
                         const QString &accessibleName)
{
    // Tips follow the order of the titles, one for each tab: titles A and B with help H give "A.
    // H" and "B. H".
    QStringList tips;
    for (const QString &title : titles)
        tips << title + QStringLiteral(". ") + help;
    control.setTabs(titles, tips);
    control.setAccessibleName(accessibleName);
}

QFrame *SectionParts::divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}
