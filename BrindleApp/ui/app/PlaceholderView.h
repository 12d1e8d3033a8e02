#pragma once
// The centred notice that lies over an empty table or stands in for a missing list: an icon, a
// title, an optional description and an optional row of buttons. Every section uses this one
// view and sets only its look: the title's size and weight, which texts are dimmed, margins, and
// whether clicks pass through to the table underneath.
#include <QFont>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QIcon;
class QLabel;
class QPushButton;

class PlaceholderView : public QWidget {
    Q_OBJECT
public:
    struct Look {
        double titleScale = 1.35;
        QFont::Weight titleWeight = QFont::Bold;
        bool titleWraps = true;
        bool titleDimmed = false;
        bool descriptionDimmed = true;
        int descriptionMinimumWidth = 0;
        int descriptionMaximumWidth = QWIDGETSIZE_MAX;
        std::optional<int> margin = 24; // none: the style's
        std::optional<int> spacing = 6; // none: the style's
        // Lets clicks through to what lies underneath; a placeholder with buttons takes them.
        bool passesClicks = false;
    };

    // Named `objectName`, with `objectName`.title and `objectName`.text inside; `icon` is a theme
    // icon name, none when empty.
    PlaceholderView(const QString &objectName, const QString &icon, const Look &look, QWidget *parent = nullptr);

    // Shows the title and description; an empty title hides the placeholder.
    void show(const QString &title, const QString &description);
    // The same with another icon.
    void show(const QString &icon, const QString &title, const QString &description);
    using QWidget::show;
    // A picture of the caller's own rather than a theme icon; none when null.
    void setIcon(const QIcon &icon);
    // Removes the buttons and the widgets added beside them.
    void clearButtons();
    // A push button, or one drawn as a link.
    QPushButton *addButton(const QString &title, const QString &objectName, bool link, std::function<void()> action);
    // A caller's own control in the row of buttons; the placeholder takes it over.
    void addWidget(QWidget *widget);
    QString title() const;
    QString description() const;

    // Keeps the placeholder covering `view` (a scroll area's viewport rather than its frame).
    void overlay(QWidget *view);

private:
    void setThemeIcon(const QString &icon);

    QLabel *m_icon;
    QLabel *m_title;
    QLabel *m_description;
    QWidget *m_buttonRow;
    QHBoxLayout *m_buttons;
};
