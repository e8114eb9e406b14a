#pragma once
// Legibility of text colours: the contrast ratio of two colours (1 to 21, by
// relative luminance) and the nearest colour of a hue that reads well on a
// given ground.

#include <QColor>
#include <QList>

class QImage;
class QWidget;

namespace contrast {

// Text readable on every ground of the colour themes.
constexpr double kReadable = 4.5;

double luminance(const QColor& c);
double ratio(const QColor& a, const QColor& b);
// `wanted` made lighter on a dark ground or darker on a light one, keeping
// its hue, until it reaches `minimum` against `ground` (or black or white).
QColor readableOn(const QColor& wanted, const QColor& ground, double minimum = kReadable);
// A colour made readable keeps its hue while it keeps this much of its
// saturation (or all of it, when it had less): below it, it reads as white
// or black.
constexpr double kHueKept = 0.4;
// The shade of `ground` nearest to it (darker on a dark ground, lighter on a
// light one) on which each of `wanted`, made readable by readableOn, keeps
// its hue; `ground` itself when they all do there.
QColor groundKeepingHues(const QList<QColor>& wanted, const QColor& ground, double minimum = kReadable);
// The colour a widget paints most of itself with: its ground as the theme's
// palette or style sheet (flat or a gradient) draws it.
QColor groundOf(QWidget* widget);
// The colour most of the image's pixels have.
QColor mostCommon(const QImage& image);
// The colour of the text in a picture of one line: the pixel that stands
// out most from its ground (the most common colour); the ground when there
// is no text.
QColor textColour(const QImage& image);
// How well the text in a picture of one line reads: its ground is the most
// common colour, its text the pixel that stands out most from that ground.
// 1 when there is no text.
double textContrast(const QImage& image);

} // namespace contrast
