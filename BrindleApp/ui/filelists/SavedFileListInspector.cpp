/*
 * Shows the store's descriptive sections as a scrolling column of group boxes. It keeps no row
 * state: every change signal of the store builds a complete new column from the texts and swaps it
 * in for the old one.
 */
#include "BrindleApp/ui/filelists/SavedFileListInspector.h"

#include "BrindleApp/ui/filelists/SavedFileListTexts.h"

#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

SavedFileListInspector::SavedFileListInspector(SavedFileListStore &store, QWidget *parent)
    : QScrollArea(parent), m_store(store), m_content(nullptr)
{
    setObjectName(QStringLiteral("savedlist.inspector"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setMinimumWidth(260);
    setMaximumWidth(400);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(&store, &SavedFileListStore::changed, this, &SavedFileListInspector::refresh);
    refresh();
}

QString SavedFileListInspector::totalDescription(const DCFileList &list)
{
    // Entry 0 is the root, so the text covers the whole list.
    return SavedFileListTexts::totalDescription(list, 0);
}

void SavedFileListInspector::refresh()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    for (const SavedFileListTexts::Section &section : SavedFileListTexts::inspector(m_store)) {
        auto *group = new QGroupBox(section.header, content);
        auto *form = new QFormLayout(group);
        form->setRowWrapPolicy(QFormLayout::WrapLongRows);
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        for (const SavedFileListTexts::Row &row : section.rows) {
            auto *value = new QLabel(row.value, group);
            // QLabel would otherwise guess the format and could render a name that looks like
            // markup.
            value->setTextFormat(Qt::PlainText);
            value->setWordWrap(true);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            // Hashes and ids have no blanks to wrap at: they go on a line of their own in a
            // fixed-width face, and may be cut at the side but are still copied whole.
            if (!row.value.contains(QLatin1Char(' ')) && row.value.size() > 24) {
                QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
                mono.setPointSizeF(mono.pointSizeF() * 0.85);
                value->setFont(mono);
                // With the width hint ignored, an unbreakable value cannot widen the column, which
                // has no horizontal scroll bar to reach the rest. A 39-character TTH takes this
                // branch.
                value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                form->addRow(new QLabel(row.label, group));
                form->addRow(value);
                continue;
            }
            // A row without a label is a remark: it spans both columns in the dimmed placeholder
            // colour.
            if (row.label.isEmpty()) {
                value->setForegroundRole(QPalette::PlaceholderText);
                form->addRow(value);
            } else {
                form->addRow(row.label, value);
            }
        }
        column->addWidget(group);
    }
    // The stretch takes the spare height, so short sections stay at the top.
    column->addStretch(1);
    setWidget(content); // deletes the previous content
    m_content = content;
}
