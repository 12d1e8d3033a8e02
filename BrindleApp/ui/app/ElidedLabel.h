#pragma once
// A one-line label that keeps its whole text (text() and what screen readers get) and draws it cut
// to the width it has, in the middle or at its end. It asks for little width, so a long text
// never widens the window; give it a minimum width where it must show a fair part of the text.
#include <QLabel>

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    void setFullText(const QString &text, Qt::TextElideMode mode = Qt::ElideRight);
    Qt::TextElideMode elideMode() const { return m_mode; }
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::TextElideMode m_mode = Qt::ElideRight;
};
