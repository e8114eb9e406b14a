#pragma once

#include <QLabel>

// A one-line label that asks for the room of its whole text but makes do
// with the room of kLeastChars average characters: what does not fit is
// cut with an ellipsis, and the whole text is its tool tip. text() stays
// the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    static constexpr int kLeastChars = 12;

    void setFullText(const QString& text);
    // The text as it is painted at the label's present width.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
