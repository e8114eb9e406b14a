// Draws the program's small icons with QPainter and writes them into the
// resource folder. Run it once after changing a drawing:
//   make_icons <resources folder>
// The PNG and XPM files it writes are committed; the build does not run it.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {

const QColor kInk(40, 40, 40);
const QColor kOrange(0xff, 0xa0, 0x2f);
const QColor kBlue(0x2a, 0x82, 0xda);
const QColor kGreen(0x30, 0xb0, 0x40);
const QColor kRed(0xd0, 0x30, 0x30);
const QColor kGrey(150, 150, 150);

using Draw = std::function<void(QPainter&, int)>;

// Runs draw on a fresh painter with no brush and no transform, so a drawing need not undo its
// state for the next one. QImage::save picks the format from the suffix of name, .png or .xpm, and
// does not create a missing folder; the result is then false.
bool save(const QString& dir, const QString& name, int size, const Draw& draw)
{
    QImage img(size, size, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels; without the fill, whatever was in memory would show
    // wherever nothing is drawn.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p, size);
    p.end();
    return img.save(dir + "/" + name);
}

// The round cap makes drawPoint leave a round dot, as in the calendar icon. It also carries each
// stroke half a pen width beyond its end points.
QPen pen(const QColor& c, qreal w)
{
    QPen pn(c, w);
    pn.setCapStyle(Qt::RoundCap);
    pn.setJoinStyle(Qt::RoundJoin);
    return pn;
}

// Like the other icon drawings, uses a grid of 32 units: u is one unit in pixels, 0.625 for s =
// 20, so the same numbers fit each icon size.
void plug(QPainter& p, int s, bool joined, const QColor& c)
{
    const qreal u = s / 32.0;
    p.setPen(pen(c, 2.5 * u));
    p.setBrush(c);
    // Each half gives up half the gap. Apart, the prongs end at 13 units and the right body starts
    // at 19. Joined, they end at 15 and 17, and the pen, reaching 1.25 units to either side,
    // closes the remaining 2.
    const qreal gap = joined ? 0 : 4 * u;
    p.drawRect(QRectF(4 * u, 12 * u, 8 * u - gap / 2, 8 * u));
    p.drawLine(QPointF(12 * u - gap / 2, 14 * u), QPointF(15 * u - gap / 2, 14 * u));
    p.drawLine(QPointF(12 * u - gap / 2, 18 * u), QPointF(15 * u - gap / 2, 18 * u));
    p.drawRect(QRectF(17 * u + gap / 2, 11 * u, 9 * u, 10 * u));
    p.drawLine(QPointF(2 * u, 16 * u), QPointF(4 * u, 16 * u));
    p.drawLine(QPointF(26 * u + gap / 2, 16 * u), QPointF(30 * u, 16 * u));
}

// Draws the wall before the lid, because the lid's ellipse has to cover the straight upper edge of
// the filled wall.
void cylinder(QPainter& p, int s, const QColor& body)
{
    const qreal u = s / 32.0;
    p.setPen(pen(kInk, 1.5 * u));
    p.setBrush(body);
    QPainterPath path;
    path.moveTo(6 * u, 8 * u);
    path.lineTo(6 * u, 24 * u);
    // Starts at 180 degrees, the left end at (6, 24), and sweeps counter-clockwise through the
    // bottom to (26, 24). arcTo counts in degrees, but drawArc below in sixteenths of a degree,
    // hence its factor 16.
    path.arcTo(QRectF(6 * u, 20 * u, 20 * u, 8 * u), 180, 180);
    path.lineTo(26 * u, 8 * u);
    p.drawPath(path);
    p.drawEllipse(QRectF(6 * u, 4 * u, 20 * u, 8 * u));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(6 * u, 12 * u, 20 * u, 8 * u), 180 * 16, 180 * 16);
}

// Moves the origin to the centre and turns the axes for each tooth; save and restore give the
// caller its coordinates back. The hub is painted white, not cut out, so it stays white on a dark
// background.
void gear(QPainter& p, int s, const QColor& c)
{
    const qreal u = s / 32.0;
    p.save();
    p.translate(16 * u, 16 * u);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Eight steps of 45 degrees make a full turn. The teeth reach inwards to radius 8, and the
    // disc of radius 10 drawn after them overlaps their ends, so no seam shows.
    for (int i = 0; i < 8; ++i) {
        p.drawRect(QRectF(-2.5 * u, -14 * u, 5 * u, 6 * u));
        p.rotate(45);
    }
    p.drawEllipse(QPointF(0, 0), 10 * u, 10 * u);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(0, 0), 4 * u, 4 * u);
    p.restore();
}

// Needs a painter without a brush, because drawPath would fill the curve with it. The axes come
// first, so the curve lies over them.
void spectrumCurve(QPainter& p, int s, const QColor& c)
{
    const qreal u = s / 32.0;
    p.setPen(pen(kInk, 1.5 * u));
    p.drawLine(QPointF(4 * u, 4 * u), QPointF(4 * u, 28 * u));
    p.drawLine(QPointF(4 * u, 28 * u), QPointF(29 * u, 28 * u));
    QPainterPath path;
    path.moveTo(5 * u, 10 * u);
    path.cubicTo(9 * u, 18 * u, 11 * u, 20 * u, 13 * u, 21 * u);
    path.lineTo(15 * u, 8 * u);
    path.lineTo(17 * u, 22 * u);
    path.cubicTo(21 * u, 24 * u, 23 * u, 23 * u, 24 * u, 15 * u);
    path.lineTo(25 * u, 24 * u);
    path.lineTo(29 * u, 26 * u);
    p.setPen(pen(c, 2 * u));
    p.drawPath(path);
}

// A plus sign gives both strokes of the cross, a minus sign the level one alone, and exactly "ext"
// a frame. A text with none of these leaves the lens empty.
void magnifier(QPainter& p, int s, const QString& sign)
{
    const qreal u = s / 32.0;
    p.setPen(pen(kInk, 2.5 * u));
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawEllipse(QPointF(13 * u, 13 * u), 9 * u, 9 * u);
    p.drawLine(QPointF(20 * u, 20 * u), QPointF(28 * u, 28 * u));
    p.setPen(pen(kBlue, 2.5 * u));
    if (sign.contains('-') || sign.contains('+'))
        p.drawLine(QPointF(9 * u, 13 * u), QPointF(17 * u, 13 * u));
    if (sign.contains('+'))
        p.drawLine(QPointF(13 * u, 9 * u), QPointF(13 * u, 17 * u));
    if (sign == "ext") {
        p.drawRect(QRectF(9 * u, 9 * u, 8 * u, 8 * u));
    }
}

// pt is a height in pixels on the 32 unit grid, not in points: 22 becomes 44 in a 64 pixel image.
// Where the font is not installed Qt takes a substitute, so the letters can differ between
// machines.
void text(QPainter& p, int s, const QString& t, const QColor& c, qreal pt)
{
    QFont f("DejaVu Sans");
    f.setPixelSize(int(pt * s / 32.0));
    f.setBold(true);
    p.setFont(f);
    p.setPen(c);
    p.drawText(QRect(0, 0, s, s), Qt::AlignCenter, t);
}

// Head and shaft meet at 14 units when the arrow points down and at 22 when it points up; the
// upward shaft then runs to 32, the lower edge of the image.
void arrow(QPainter& p, int s, bool down, const QColor& c)
{
    const qreal u = s / 32.0;
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPolygonF poly;
    if (down)
        poly << QPointF(8 * u, 14 * u) << QPointF(24 * u, 14 * u) << QPointF(16 * u, 24 * u);
    else
        poly << QPointF(8 * u, 22 * u) << QPointF(24 * u, 22 * u) << QPointF(16 * u, 12 * u);
    p.drawPolygon(poly);
    p.drawRect(QRectF(13 * u, down ? 4 * u : 22 * u, 6 * u, 10 * u));
}

} // namespace

// The &= evaluates save even after an earlier failure, so one image that cannot be written does
// not stop the rest. The exit code is 0 only when each was saved. The icons folder has to exist
// beforehand.
int main(int argc, char** argv)
{
    // Qt reads the platform choice while QGuiApplication is constructed, so it must be set first.
    // With "offscreen" no display is needed; the application object still is, because text is
    // drawn with its fonts.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const QString icons = root + "/icons";
    const int S = 32;
    bool ok = true;

    // Application icon: a gamma symbol on an orange disc.
    auto appIcon = [](QPainter& p, int s) {
        const qreal u = s / 32.0;
        p.setPen(pen(kInk, 1.5 * u));
        p.setBrush(kOrange);
        p.drawEllipse(QRectF(2 * u, 2 * u, 28 * u, 28 * u));
        text(p, s, QString::fromUtf8("\u03b3"), kInk, 22);
    };
    ok &= save(icons, "app.xpm", S, appIcon);
    ok &= save(icons, "app.png", 64, appIcon);

    ok &= save(icons, "connect.png", S, [](QPainter& p, int s) { plug(p, s, true, kGreen); });
    ok &= save(icons, "disconn.png", S, [](QPainter& p, int s) { plug(p, s, false, kRed); });
    ok &= save(icons, "devdisconn.png", 20, [](QPainter& p, int s) { plug(p, s, false, kGrey); });
    auto cross = [](QPainter& p, int s, const QColor& c) {
        const qreal u = s / 32.0;
        p.setPen(pen(c, 4 * u));
        p.drawLine(QPointF(8 * u, 8 * u), QPointF(24 * u, 24 * u));
        p.drawLine(QPointF(24 * u, 8 * u), QPointF(8 * u, 24 * u));
    };
    ok &= save(icons, "clear.png", S, [&](QPainter& p, int s) { cross(p, s, kRed); });
    ok &= save(icons, "quit.png", S, [](QPainter& p, int s) {
        const qreal u = s / 32.0;
        p.setPen(pen(kRed, 3 * u));
        // Angles run counter-clockwise from three o'clock: from 120 a sweep of 300 degrees ends at
        // 420, which is 60, and leaves a gap of 60 degrees at the top for the upright stroke.
        p.drawArc(QRectF(6 * u, 6 * u, 20 * u, 20 * u), 120 * 16, 300 * 16);
        p.drawLine(QPointF(16 * u, 3 * u), QPointF(16 * u, 15 * u));
    });
    ok &= save(icons, "info.png", S, [](QPainter& p, int s) {
        const qreal u = s / 32.0;
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawEllipse(QRectF(3 * u, 3 * u, 26 * u, 26 * u));
        text(p, s, "i", Qt::white, 20);
    });
    ok &= save(icons, "download.png", S, [](QPainter& p, int s) { arrow(p, s, true, kBlue); });
    ok &= save(icons, "settings_toolbar.png", S, [](QPainter& p, int s) { gear(p, s, kGrey); });
    ok &= save(icons, "options.png", S, [](QPainter& p, int s) { gear(p, s, kOrange); });
    ok &= save(icons, "config.png", 96, [](QPainter& p, int s) { gear(p, s, kOrange); });
    ok &= save(icons, "db_local.png", S, [](QPainter& p, int s) { cylinder(p, s, kOrange); });
    ok &= save(icons, "db_remote.png", S, [](QPainter& p, int s) {
        cylinder(p, s, kBlue);
        const qreal u = s / 32.0;
        p.setPen(pen(Qt::white, 2 * u));
        p.drawLine(QPointF(10 * u, 18 * u), QPointF(22 * u, 18 * u));
    });
    ok &= save(icons, "dbdisconn.png", 20, [](QPainter& p, int s) { cylinder(p, s, kGrey); });
    ok &= save(icons, "params_toolbar.png", S, [](QPainter& p, int s) {
        const qreal u = s / 32.0;
        p.setPen(pen(kInk, 2 * u));
        for (int i = 0; i < 3; ++i) {
            const qreal y = (8 + 8 * i) * u;
            p.drawLine(QPointF(5 * u, y), QPointF(27 * u, y));
            p.setBrush(kOrange);
            p.drawEllipse(QPointF((10 + 6 * i) * u, y), 3 * u, 3 * u);
        }
    });
    ok &= save(icons, "measure.png", S, [](QPainter& p, int s) { spectrumCurve(p, s, kOrange); });
    ok &= save(icons, "peaksrch.png", S, [](QPainter& p, int s) { spectrumCurve(p, s, kBlue); });
    ok &= save(icons, "calibrate.png", S, [](QPainter& p, int s) {
        const qreal u = s / 32.0;
        p.setPen(pen(kInk, 2 * u));
        p.setBrush(kGrey);
        p.drawRect(QRectF(4 * u, 12 * u, 24 * u, 8 * u));
        // Ticks stand at x = 7, 11 and so on to 27. Even ones reach down to 17 and odd ones to 15,
        // which gives long and short marks.
        for (int i = 0; i < 6; ++i)
            p.drawLine(QPointF((7 + 4 * i) * u, 12 * u), QPointF((7 + 4 * i) * u, (i % 2 ? 15 : 17) * u));
    });
    ok &= save(icons, "calendar.png", S, [](QPainter& p, int s) {
        const qreal u = s / 32.0;
        p.setPen(pen(kInk, 1.5 * u));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(5 * u, 7 * u, 22 * u, 20 * u));
        p.setBrush(kRed);
        p.drawRect(QRectF(5 * u, 7 * u, 22 * u, 6 * u));
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                p.drawPoint(QPointF((9 + 5 * c) * u, (17 + 4 * r) * u));
    });
    ok &= save(icons, "user.png", 20, [](QPainter& p, int s) {
        const qreal u = s / 32.0;
        p.setPen(Qt::NoPen);
        p.setBrush(kGrey);
        p.drawEllipse(QPointF(16 * u, 10 * u), 6 * u, 6 * u);
        p.drawChord(QRectF(5 * u, 18 * u, 22 * u, 20 * u), 0, 180 * 16);
    });
    ok &= save(icons, "login.png", 48, [](QPainter& p, int s) {
        const qreal u = s / 32.0;
        p.setPen(Qt::NoPen);
        p.setBrush(kOrange);
        p.drawEllipse(QPointF(12 * u, 10 * u), 6 * u, 6 * u);
        p.drawChord(QRectF(1 * u, 18 * u, 22 * u, 20 * u), 0, 180 * 16);
        p.setPen(pen(kInk, 2 * u));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(24 * u, 18 * u), 3 * u, 3 * u);
        p.drawLine(QPointF(24 * u, 21 * u), QPointF(24 * u, 29 * u));
        p.drawLine(QPointF(24 * u, 26 * u), QPointF(27 * u, 26 * u));
    });
    ok &= save(icons, "clock.png", 20, [](QPainter& p, int s) {
        const qreal u = s / 32.0;
        p.setPen(pen(kGrey, 2.5 * u));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(16 * u, 16 * u), 12 * u, 12 * u);
        p.drawLine(QPointF(16 * u, 16 * u), QPointF(16 * u, 8 * u));
        p.drawLine(QPointF(16 * u, 16 * u), QPointF(22 * u, 19 * u));
    });
    // Plot tool buttons.
    ok &= save(icons, "autoscale.png", S, [](QPainter& p, int s) {
        const qreal u = s / 32.0;
        p.setPen(pen(kInk, 2 * u));
        p.drawLine(QPointF(16 * u, 4 * u), QPointF(16 * u, 28 * u));
        // Half the size halves the unit too, so each arrow fits a square of 16 by 16 pixels. The
        // translation moves the second one into the lower square and ends with this icon's
        // painter.
        arrow(p, s / 2, false, kBlue);
        p.translate(0, s / 2.0);
        arrow(p, s / 2, true, kBlue);
    });
    ok &= save(icons, "scaleup.png", S, [](QPainter& p, int s) { arrow(p, s, false, kGreen); });
    ok &= save(icons, "scaledown.png", S, [](QPainter& p, int s) { arrow(p, s, true, kRed); });
    ok &= save(icons, "zoomext.png", S, [](QPainter& p, int s) { magnifier(p, s, "ext"); });
    ok &= save(icons, "zoomfull.png", S, [](QPainter& p, int s) { magnifier(p, s, "-"); });
    ok &= save(icons, "log.png", S, [](QPainter& p, int s) { text(p, s, "log", kInk, 13); });
    ok &= save(icons, "lin.png", S, [](QPainter& p, int s) { text(p, s, "lin", kInk, 13); });
    ok &= save(icons, "kev.png", S, [](QPainter& p, int s) { text(p, s, "keV", kInk, 12); });
    ok &= save(icons, "channel.png", S, [](QPainter& p, int s) { text(p, s, "ch", kInk, 14); });
    ok &= save(icons, "export.png", S, [](QPainter& p, int s) {
        const qreal u = s / 32.0;
        p.setPen(pen(kInk, 1.5 * u));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(5 * u, 4 * u, 16 * u, 22 * u));
        p.translate(6 * u, 4 * u);
        p.rotate(0);
        p.setPen(pen(kBlue, 3 * u));
        p.drawLine(QPointF(6 * u, 12 * u), QPointF(22 * u, 12 * u));
        p.drawLine(QPointF(17 * u, 7 * u), QPointF(22 * u, 12 * u));
        p.drawLine(QPointF(17 * u, 17 * u), QPointF(22 * u, 12 * u));
    });
    // Images of the dark style sheet.
    ok &= save(root, "down_arrow.png", 12, [](QPainter& p, int s) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xdd, 0xdd, 0xdd));
        p.drawPolygon(QPolygonF() << QPointF(1, 3) << QPointF(s - 1, 3) << QPointF(s / 2.0, s - 3));
    });
    ok &= save(icons, "handle.png", 10, [](QPainter& p, int s) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x90, 0x90, 0x90));
        // For s = 10 the bars lie at y = 1, 4 and 7, each 6 pixels wide.
        for (int y = 1; y < s; y += 3)
            p.drawRect(QRectF(2, y, s - 4, 1));
    });
    ok &= save(icons, "checkbox.png", 14, [](QPainter& p, int s) {
        p.setPen(pen(kOrange, 2.2));
        p.drawLine(QPointF(2.5, s / 2.0), QPointF(s / 2.5, s - 3.0));
        p.drawLine(QPointF(s / 2.5, s - 3.0), QPointF(s - 2.5, 2.5));
    });
    return ok ? 0 : 1;
}
