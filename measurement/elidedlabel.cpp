/*
 * Elides the label's text afresh from the full text at each paint, so widening the label brings
 * the cut part back.
 */
#include "measurement/elidedlabel.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>

void ElidedLabel::setFullText(const QString& text)
{
    setText(text);
    setToolTip(text);
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const
{
    QSize size = QLabel::minimumSizeHint();
    const QMargins m = contentsMargins();
    // The smaller width wins, so a short text keeps its own hint and is not padded to kLeastChars.
    size.setWidth(std::min(size.width(), fontMetrics().averageCharWidth() * kLeastChars + m.left() + m.right()));
    return size;
}

void ElidedLabel::paintEvent(QPaintEvent* event)
{
    const QString shown = shownText();
    // Text that fits is left to QLabel's own painting.
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}
