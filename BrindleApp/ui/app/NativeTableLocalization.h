#pragma once
// Brings one table up to date when the interface language changes: retitles the columns whose
// identifiers `titles` knows, runs the owner's `extra` re-localization and redraws the visible
// rows (the row being edited keeps its edit). Nothing happens at construction: the owner makes
// its columns in the current language.
#include <QAbstractItemView>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class LanguageSelection;

class NativeTableLocalization : public QObject {
    Q_OBJECT
public:
    NativeTableLocalization(QAbstractItemView *view, LanguageSelection &selection, std::function<QHash<QString, QString>()> titles,
                            std::function<void()> extra = {}, QObject *parent = nullptr);

    void refresh();

private:
    QPointer<QAbstractItemView> m_view;
    std::function<QHash<QString, QString>()> m_titles;
    std::function<void()> m_extra;
};
