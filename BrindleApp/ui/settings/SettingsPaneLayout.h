#pragma once
// The look every settings pane shares: a form of rows with a 150-point right-aligned label column
// beside a 536-point content column, padded 32 by 24, in a 760-wide scroll area as tall as its
// content and no taller than the screen allows (never below 160); notes under controls.
#include <QLabel>
#include <QScrollArea>

class QGridLayout;
class QVBoxLayout;

namespace SettingsLayout {
inline constexpr int labelWidth = 150;
inline constexpr int contentWidth = 536;
inline constexpr int paneWidth = 760;
enum class Tone { secondary, primary, red, orange };
// Paints a label's text in `tone`.
void setTone(QWidget *widget, Tone tone);
}

// A small explanatory text under a control: wraps within its width and is as tall as it needs.
class SettingsNote : public QLabel {
    Q_OBJECT
public:
    explicit SettingsNote(const QString &text = {}, SettingsLayout::Tone tone = SettingsLayout::Tone::secondary,
                          int width = SettingsLayout::contentWidth, QWidget *parent = nullptr);
    void setNote(const QString &text, SettingsLayout::Tone tone = SettingsLayout::Tone::secondary);

private:
    int m_width;
};

// The rows of one pane. Each row's content is a column; rows are spaced by 20 below them.
class SettingsForm : public QWidget {
    Q_OBJECT
public:
    explicit SettingsForm(QWidget *parent = nullptr);
    // A new row; returns its content column (spacing as given).
    QVBoxLayout *addRow(const QString &label, int spacing = 6);
    void setRowVisible(QVBoxLayout *row, bool visible);

private:
    QGridLayout *m_grid;
    QList<std::pair<QVBoxLayout *, std::pair<QWidget *, QWidget *>>> m_rows;
};

// The scrolling frame around a pane's form.
class SettingsPaneLayout : public QScrollArea {
    Q_OBJECT
public:
    explicit SettingsPaneLayout(SettingsForm *form, QWidget *parent = nullptr);
    SettingsForm *form() const { return m_form; }
    QSize sizeHint() const override;
    // The tallest a pane may be: the screen's available height less the window's chrome and 24
    // (112 in all until the window is measured), at least 160.
    static int availableHeight(const QWidget *widget);

private:
    SettingsForm *m_form;
};
