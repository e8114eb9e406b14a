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
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor& wanted, const QColor& ground, double minimum)
{
    if (ratio(wanted, ground) >= minimum)
        return wanted;
    // Towards white on a dark ground, towards black on a light one.
    const bool darkGround = ratio(Qt::white, ground) >= ratio(Qt::black, ground);
    const QColor end = darkGround ? QColor(Qt::white) : QColor(Qt::black);
    const QColor from = wanted.toRgb();
    for (int step = 1; step <= 20; ++step) {
        const double t = step / 20.0;
        const QColor mixed = QColor::fromRgbF(float(from.redF() + (end.redF() - from.redF()) * t),
                                              float(from.greenF() + (end.greenF() - from.greenF()) * t),
                                              float(from.blueF() + (end.blueF() - from.blueF()) * t));
        if (ratio(mixed, ground) >= minimum)
            return mixed;
    }
    return end;
}

QColor mostCommon(const QImage& image)
{
    QHash<QRgb, int> counts;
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

double textContrast(const QImage& image)
{
    const QColor ground = mostCommon(image);
    double best = 1.0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, ratio(QColor::fromRgb(image.pixel(x, y)), ground));
    return best;
}

QColor groundOf(QWidget* widget)
{
    widget->ensurePolished();
    if (widget->width() <= 0 || widget->height() <= 0)
        return widget->palette().color(widget->backgroundRole());
    return mostCommon(widget->grab().toImage());
}

} // namespace contrast
