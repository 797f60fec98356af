// Draws Velquor's own artwork: the logo, its inverse, and the frames of the loading
// animation. tools/artwork/make_artwork.sh turns them into the shipped files.
#include <cmath>
#include <cstdio>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

// Paints each image in memory with QPainter and writes it as a PNG into the folder named on the
// command line. main asks logo for two colourings and five icon sizes, then loading_frame for one
// full turn of the ring, and hands every result to save. A failed write is reported but does not
// stop the rest; it turns the exit code into 1.
const QColor NAVY("#1B1B2F");
const QColor ORANGE("#E8720C");
const QColor LOADING_BG("#2D3446");

// A rounded tile with a "V" whose right arm rises into an arrow: a chart going up.
QImage logo(int size, const QColor& tile, const QColor& mark, const QColor& accent)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on coordinates are in a 256-unit square, whatever the size. At size 16 the factor
    // is 0.0625, so the 30-unit pen comes out 1.875 pixels wide.
    p.scale(size / 256.0, size / 256.0);
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 52, 52);

    QPen pen(mark, 30, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath v;
    v.moveTo(62, 72);
    v.lineTo(122, 190);
    v.lineTo(184, 84);
    p.drawPath(v);

    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    QPainterPath head;
    head.moveTo(204, 48);
    head.lineTo(208, 110);
    head.lineTo(152, 84);
    head.closeSubpath();
    p.drawPath(head);
    p.setBrush(accent);
    p.drawEllipse(QPointF(62, 72), 17, 17);
    return img;
}

// One frame of a ring of twelve dots whose brightest dot goes round.
QImage loading_frame(int index, int count, int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(LOADING_BG);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const int dots = 12;
    const double radius = size * 0.36;
    for (int d = 0; d < dots; ++d) {
        const double angle = 2 * M_PI * d / dots - M_PI / 2;
        // Steps by which dot d trails the brightest one. At index 3 of 12, dot 3 gives 0, dot 2
        // gives 1 and dot 4 gives 11; adding dots keeps the remainder from going negative.
        const int behind = ((index * dots / count) - d + dots) % dots;
        QColor c = ORANGE;
        // Fades by an eighth per step down to a floor: 4 behind gives 0.5, 7 behind would give
        // 0.125 and is raised to 0.15.
        c.setAlphaF(std::max(0.15, 1.0 - behind / 8.0));
        p.setBrush(c);
        const double r = size * (behind == 0 ? 0.075 : 0.06);
        p.drawEllipse(QPointF(size / 2.0 + radius * std::cos(angle),
                              size / 2.0 + radius * std::sin(angle)),
                      r, r);
    }
    return img;
}

bool save(const QImage& img, const QString& path)
{
    if (img.save(path))
        return true;
    std::fprintf(stderr, "make_artwork: cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_artwork OUTPUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    bool ok = save(logo(256, NAVY, QColor("#FFFFFF"), ORANGE), out.filePath("Logo.png"));
    // The &= form still calls save after an earlier failure, which && would skip.
    ok &= save(logo(256, ORANGE, QColor("#FFFFFF"), NAVY), out.filePath("Logo2.png"));
    for (int size : {16, 32, 48, 64, 256})
        ok &= save(logo(size, NAVY, QColor("#FFFFFF"), ORANGE),
                   out.filePath(QString("icon_%1.png").arg(size)));
    const int frames = 12;
    for (int i = 0; i < frames; ++i)
        ok &= save(loading_frame(i, frames, 80),
                   out.filePath(QString("loading_%1.png").arg(i, 2, 10, QChar('0'))));
    return ok ? 0 : 1;
}
