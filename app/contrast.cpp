/*
 * Measures how far apart two colours are in brightness and shifts text or ground colours until
 * text can be read. ratio, built on luminance, is the yardstick: readableOn steps a text colour
 * towards white or black until it passes, and groundKeepingHues tries grounds by calling
 * readableOn on each. The image helpers apply the same ratio to rendered pixels, with the most
 * common colour as the ground. Nothing is kept between calls.
 */
#include "app/contrast.h"

#include <QHash>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace contrast {

namespace {

double channel(double v)
{
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

} // namespace

double luminance(const QColor& c)
{
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

double ratio(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    // The 0.05 keeps the divisor above zero for black: white against black gives 1.05 / 0.05 = 21,
    // equal colours give 1. The argument order does not matter.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {

// White and black tie at a luminance near 0.18, so a middle grey of about 0.22 already counts as
// light.
bool isDark(const QColor& ground) { return ratio(Qt::white, ground) >= ratio(Qt::black, ground); }

// `from` moved the fraction t of the way to `to`.
QColor mix(const QColor& from, const QColor& to, double t)
{
    const QColor a = from.toRgb(), b = to.toRgb();
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

} // namespace

QColor readableOn(const QColor& wanted, const QColor& ground, double minimum)
{
    if (ratio(wanted, ground) >= minimum)
        return wanted;
    // Towards white on a dark ground, towards black on a light one.
    const QColor end = isDark(ground) ? QColor(Qt::white) : QColor(Qt::black);
    // Step 20 is `end` itself, so the loop runs out only when even white or black misses the
    // minimum.
    for (int step = 1; step <= 20; ++step) {
        const QColor mixed = mix(wanted, end, step / 20.0);
        if (ratio(mixed, ground) >= minimum)
            return mixed;
    }
    return end;
}

QColor groundKeepingHues(const QList<QColor>& wanted, const QColor& ground, double minimum)
{
    // A dark ground darker, a light one lighter: the text can then stay
    // nearer its own colour.
    const QColor end = isDark(ground) ? QColor(Qt::black) : QColor(Qt::white);
    for (int step = 0; step <= 20; ++step) {
        const QColor shade = mix(ground, end, step / 20.0);
        const bool kept = std::all_of(wanted.cbegin(), wanted.cend(), [&](const QColor& c) {
            // A saturation of 0.9 must keep 0.4, one of 0.2 must keep all of it, and a grey passes
            // at once. An empty list accepts the first shade, the ground itself.
            const double own = std::max(0.0, double(c.toHsv().hsvSaturationF()));
            return readableOn(c, shade, minimum).toHsv().hsvSaturationF() >= std::min(own, kHueKept);
        });
        if (kept)
            return shade;
    }
    return end;
}

QColor mostCommon(const QImage& image)
{
    QHash<QRgb, int> counts;
    // Alpha is forced to opaque, so pixels that differ only in alpha count as one colour.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return QColor::fromRgb(best);
}

QColor textColour(const QImage& image)
{
    const QColor ground = mostCommon(image);
    QColor text = ground;
    double best = 1.0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = QColor::fromRgb(image.pixel(x, y));
            if (const double r = ratio(pixel, ground); r > best) {
                best = r;
                text = pixel;
            }
        }
    return text;
}

double textContrast(const QImage& image) { return ratio(textColour(image), mostCommon(image)); }

QColor groundOf(QWidget* widget)
{
    widget->ensurePolished();
    // A widget without area has no pixels to count, and mostCommon would answer black.
    if (widget->width() <= 0 || widget->height() <= 0)
        return widget->palette().color(widget->backgroundRole());
    return mostCommon(widget->grab().toImage());
}

} // namespace contrast
