/*
 * Paints every picture with QPainter into transparent pixmaps, in units of 32 for toolbar images
 * and 16 for state images, so each picture can be drawn at any pixel side. Shared helpers draw the
 * sheet, badge, plus and circle shapes that several pictures reuse. ToolbarIcon pairs each normal
 * picture with a greyed copy made pixel by pixel. Nothing is cached: each call draws anew.
 */
#include "Client/Source/Window/images.h"

#include <QPainter>
#include <QPainterPath>

namespace {

const QColor kInk(0x33, 0x3F, 0x4F);
const QColor kSheet(0xFF, 0xFF, 0xFF);
const QColor kSheetEdge(0x7A, 0x86, 0x96);
const QColor kPlan(0x2F, 0x6F, 0xB8);
const QColor kGreen(0x2E, 0x9E, 0x3E);
const QColor kBlue(0x2F, 0x7B, 0xD6);
const QColor kOrange(0xF0, 0x8A, 0x24);
const QColor kRed(0xD9, 0x30, 0x25);
const QColor kNavy(0x1F, 0x2F, 0x6B);
const QColor kFolder(0xF2, 0xC1, 0x4E);
const QColor kFolderEdge(0xC0, 0x8A, 0x1E);
const QColor kBoard(0xB0, 0x7A, 0x45);

// A painter on a transparent pixmap whose drawing units are 1/32 (or 1/16) of its side.
struct TCanvas {
    // Declared before the painter, so the painter is destroyed first and never outlives its pixmap
    // when Take is not called.
    QPixmap Pixmap;
    QPainter P;
    TCanvas(int side, int units) : Pixmap(side, side) {
        Pixmap.fill(Qt::transparent);
        P.begin(&Pixmap);
        P.setRenderHint(QPainter::Antialiasing);
        // Example: State16 with side 48 and 16 units scales by 3, so a 1-unit pen is 3 pixels
        // wide.
        P.scale(double(side) / units, double(side) / units);
    }
    QPixmap Take() {
        // Painting ends before the pixmap is handed out, so the canvas must not draw after Take.
        P.end();
        return Pixmap;
    }
};

QPen Pen(const QColor& c, double w) {
    QPen p(c, w);
    // Round caps and joins keep short strokes and path corners soft at small sizes.
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

// A drawing sheet with a folded corner and a small floor plan on it (32 units).
void Sheet(QPainter& p, QRectF r) {
    // The fold is 30% of the width: the 20-unit sheet of AddDrawing32 cuts a 6-unit corner from
    // (17,2) to (23,8).
    const double fold = r.width() * 0.3;
    QPainterPath sheet;
    sheet.moveTo(r.left(), r.top());
    sheet.lineTo(r.right() - fold, r.top());
    sheet.lineTo(r.right(), r.top() + fold);
    sheet.lineTo(r.right(), r.bottom());
    sheet.lineTo(r.left(), r.bottom());
    sheet.closeSubpath();
    p.setPen(Pen(kSheetEdge, 1.2));
    p.setBrush(kSheet);
    p.drawPath(sheet);
    QPainterPath corner;
    corner.moveTo(r.right() - fold, r.top());
    corner.lineTo(r.right() - fold, r.top() + fold);
    corner.lineTo(r.right(), r.top() + fold);
    p.setBrush(QColor(0xDD, 0xE3, 0xEA));
    p.drawPath(corner);
    // The plan: outer walls, one inner wall and a door swing.
    const QRectF plan(r.left() + r.width() * 0.16, r.top() + r.height() * 0.34, r.width() * 0.62,
                      r.height() * 0.48);
    p.setBrush(Qt::NoBrush);
    p.setPen(Pen(kPlan, 1.4));
    p.drawRect(plan);
    p.drawLine(QPointF(plan.center().x(), plan.top()), QPointF(plan.center().x(), plan.bottom() - plan.height() * 0.35));
    p.setPen(Pen(kPlan, 0.9));
    // Angles are in sixteenths of a degree: a quarter arc from 90 to 180 degrees, centred on the
    // bottom wall below the inner wall, so it starts at the inner wall's free end.
    p.drawArc(QRectF(plan.center().x() - plan.height() * 0.35, plan.bottom() - plan.height() * 0.35,
                     plan.height() * 0.7, plan.height() * 0.7),
              90 * 16, 90 * 16);
}

// A round badge with a white sign inside (any unit scale).
void Badge(QPainter& p, QPointF c, double radius, const QColor& fill) {
    // The white outline scales with the badge: radius 7.5 gives a 1.65-unit ring.
    p.setPen(Pen(Qt::white, radius * 0.22));
    p.setBrush(fill);
    p.drawEllipse(c, radius, radius);
}

void Plus(QPainter& p, QPointF c, double half, double width) {
    p.setPen(Pen(Qt::white, width));
    p.drawLine(QPointF(c.x() - half, c.y()), QPointF(c.x() + half, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - half), QPointF(c.x(), c.y() + half));
}

QPixmap AddDrawing32() {
    TCanvas c(32, 32);
    Sheet(c.P, QRectF(3, 2, 20, 26));
    // Centred at (23,23) with radius 7.5, the badge reaches 30.5, inside the 32-unit canvas, and
    // covers the sheet's lower right.
    Badge(c.P, QPointF(23, 23), 7.5, kGreen);
    Plus(c.P, QPointF(23, 23), 3.8, 2.4);
    return c.Take();
}

QPixmap AddFolder32() {
    TCanvas c(32, 32);
    QPainterPath folder;
    folder.moveTo(2, 8);
    folder.lineTo(11, 8);
    folder.lineTo(13.5, 11);
    folder.lineTo(27, 11);
    folder.lineTo(27, 26);
    folder.lineTo(2, 26);
    folder.closeSubpath();
    c.P.setPen(Pen(kFolderEdge, 1.2));
    c.P.setBrush(kFolder);
    c.P.drawPath(folder);
    c.P.setBrush(QColor(0xF8, 0xD7, 0x7E));
    c.P.drawRect(QRectF(2, 14, 25, 12));
    Badge(c.P, QPointF(23, 23), 7.5, kGreen);
    Plus(c.P, QPointF(23, 23), 3.8, 2.4);
    return c.Take();
}

QPixmap Paste32() {
    TCanvas c(32, 32);
    c.P.setPen(Pen(QColor(0x7A, 0x50, 0x2A), 1.2));
    c.P.setBrush(kBoard);
    c.P.drawRoundedRect(QRectF(4, 4, 20, 25), 2.5, 2.5);
    c.P.setBrush(QColor(0xC9, 0xCF, 0xD6));
    c.P.setPen(Pen(QColor(0x6A, 0x72, 0x7C), 1.0));
    c.P.drawRoundedRect(QRectF(9, 2, 10, 5), 1.5, 1.5);
    Sheet(c.P, QRectF(12, 10, 17, 20));
    return c.Take();
}

void CircleSign(QPainter& p, const QColor& fill, bool pause) {
    // The gradient's focus sits up and left of the circle's centre (16,16), giving a highlight
    // that fades to the plain fill at radius 16.
    QRadialGradient g(QPointF(13, 11), 16);
    g.setColorAt(0, fill.lighter(135));
    g.setColorAt(1, fill);
    p.setPen(Pen(fill.darker(130), 1.2));
    p.setBrush(g);
    p.drawEllipse(QPointF(16, 16), 13, 13);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    if (pause) {
        p.drawRoundedRect(QRectF(10.5, 9, 4, 14), 1, 1);
        p.drawRoundedRect(QRectF(17.5, 9, 4, 14), 1, 1);
    } else {
        QPainterPath tri;
        tri.moveTo(12.5, 8.5);
        tri.lineTo(23.5, 16);
        tri.lineTo(12.5, 23.5);
        tri.closeSubpath();
        p.drawPath(tri);
    }
}

QPixmap Continue32() {
    TCanvas c(32, 32);
    CircleSign(c.P, kGreen, false);
    return c.Take();
}

QPixmap Pause32() {
    TCanvas c(32, 32);
    CircleSign(c.P, kBlue, true);
    return c.Take();
}

// The disabled look: grey, lighter, a little transparent.
QPixmap Disabled(const QPixmap& src) {
    // Converted to 32-bit ARGB so each scan line can be read as QRgb values.
    QImage img = src.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb px = line[x];
            const int grey = qGray(px);
            // Maps grey 0..255 onto 150..240, so black becomes mid grey and white a light grey;
            // alpha drops to three quarters (255 to 191).
            const int v = 150 + grey * 90 / 255;
            line[x] = qRgba(v, v, v, qAlpha(px) * 3 / 4);
        }
    }
    return QPixmap::fromImage(img);
}

// 16-unit pictures of the states.
void Arrow(QPainter& p, bool up, const QColor& fill) {
    QPainterPath a;
    if (up) {
        // A seven-point arrow with its head spanning x 2 to 14 at y 8 and a 5-unit shaft; the down
        // arrow mirrors it about y 8.
        a.moveTo(8, 1.5);
        a.lineTo(14, 8);
        a.lineTo(10.5, 8);
        a.lineTo(10.5, 14.5);
        a.lineTo(5.5, 14.5);
        a.lineTo(5.5, 8);
        a.lineTo(2, 8);
    } else {
        a.moveTo(8, 14.5);
        a.lineTo(14, 8);
        a.lineTo(10.5, 8);
        a.lineTo(10.5, 1.5);
        a.lineTo(5.5, 1.5);
        a.lineTo(5.5, 8);
        a.lineTo(2, 8);
    }
    a.closeSubpath();
    p.setPen(Pen(fill.darker(140), 1.0));
    p.setBrush(fill);
    p.drawPath(a);
}

// The two bars that mark an interrupted transfer.
void PausedMark(QPainter& p) {
    p.setPen(Pen(Qt::white, 0.8));
    p.setBrush(kOrange.darker(115));
    p.drawRoundedRect(QRectF(9, 8.5, 6.5, 7), 1.2, 1.2);
    p.setPen(Pen(Qt::white, 1.3));
    p.drawLine(QPointF(11.2, 10.3), QPointF(11.2, 13.7));
    p.drawLine(QPointF(13.4, 10.3), QPointF(13.4, 13.7));
}

QPixmap State16(int state, int side) {
    TCanvas c(side, 16);
    QPainter& p = c.P;
    // Indexes 0 and 1 are upward arrows and 2 and 3 downward ones; 1 and 3 are orange with the
    // pause mark. Any other unhandled index leaves the pixmap transparent.
    switch (state) {
    case 0:
        Arrow(p, true, kBlue);
        break;
    case 1:
        Arrow(p, true, kOrange);
        PausedMark(p);
        break;
    case 2:
        Arrow(p, false, kGreen);
        break;
    case 3:
        Arrow(p, false, kOrange);
        PausedMark(p);
        break;
    case 4: { // waiting: a clock
        p.setPen(Pen(kNavy, 1.4));
        p.setBrush(QColor(0xE8, 0xEC, 0xF7));
        p.drawEllipse(QPointF(8, 8), 6.3, 6.3);
        p.setPen(Pen(kNavy, 1.5));
        p.drawLine(QPointF(8, 8), QPointF(8, 4.2));
        p.drawLine(QPointF(8, 8), QPointF(10.8, 9.6));
        break;
    }
    case 5: // done: a check mark
        Badge(p, QPointF(8, 8), 7, QColor(0x00, 0x80, 0x00));
        p.setPen(Pen(Qt::white, 1.9));
        p.drawPolyline(QPolygonF({QPointF(4.6, 8.3), QPointF(7, 10.7), QPointF(11.5, 5.6)}));
        break;
    case 6: // error drawing: a cross
        Badge(p, QPointF(8, 8), 7, kRed);
        p.setPen(Pen(Qt::white, 1.9));
        p.drawLine(QPointF(5.3, 5.3), QPointF(10.7, 10.7));
        p.drawLine(QPointF(10.7, 5.3), QPointF(5.3, 10.7));
        break;
    case 7: { // the program: a drawing sheet with a turning arrow
        p.setPen(Pen(kSheetEdge, 0.8));
        p.setBrush(kSheet);
        p.drawRect(QRectF(1.5, 1.5, 10, 13));
        p.setPen(Pen(kPlan, 0.9));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(3.5, 5, 6, 6));
        p.drawLine(QPointF(6.5, 5), QPointF(6.5, 8.5));
        p.setPen(Pen(kGreen, 1.8));
        // A 250-degree arc from 200 degrees, ending at the top of its circle where the arrowhead
        // is drawn next.
        p.drawArc(QRectF(7, 6.5, 8, 8), 200 * 16, 250 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        p.drawPolygon(QPolygonF({QPointF(12.6, 4.6), QPointF(15.6, 7.4), QPointF(11.4, 8.6)}));
        break;
    }
    default:
        break;
    }
    return c.Take();
}

} // namespace

QIcon ToolbarIcon(int index) {
    QPixmap normal;
    switch (index) {
    case kImgAddDwg: normal = AddDrawing32(); break;
    case kImgAddDir: normal = AddFolder32(); break;
    case kImgPaste: normal = Paste32(); break;
    case kImgContinue: normal = Continue32(); break;
    case kImgPause: normal = Pause32(); break;
    // Any other index gives a null icon.
    default: return {};
    }
    QIcon icon(normal);
    // The greyed copy is registered for the Disabled mode, so a disabled button shows it in place
    // of the normal picture.
    icon.addPixmap(Disabled(normal), QIcon::Disabled);
    return icon;
}

QPixmap StateImage(int index) {
    // Out-of-range indexes give a null pixmap rather than an empty drawing.
    if (index < 0 || index >= kStateImageCount) return {};
    return State16(index, 16);
}

QPixmap BlankStateImage() {
    QPixmap p(16, 16);
    // Filled transparent, since a new QPixmap's contents are undefined.
    p.fill(Qt::transparent);
    return p;
}

QIcon ProgramIcon() {
    QIcon icon;
    // Each size is drawn at its own side rather than scaled from one bitmap, so every size stays
    // sharp.
    for (int side : {16, 24, 32, 48, 64}) icon.addPixmap(State16(kImgProgram, side));
    return icon;
}
