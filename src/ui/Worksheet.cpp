/*
 * Composes a one-page PDF in memory from the picture, counts, fits and plots it is handed, and
 * samples a 24-bit buffer down to a bounded QImage. WorksheetPdf works down the page, placing each
 * part from where the one before it ended: heading, picture beside the fit text, plot, spectrum
 * panels if there are any, then the table. Positions are in dots of the writer's resolution, so
 * fonts are sized in dots too, and the plots are drawn under a scaled painter. DrawTable comes
 * last and shrinks its font to suit the height that is left.
 */
#include "ui/Worksheet.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "platform/Error.h"

namespace {

// Page coordinates: the writer's resolution set to this many dots per inch.
constexpr int kDpi = 300;
// Dots per typographic point: 300 / 72, about 4.17.
constexpr double kPoint = kDpi / 72.0;

// Sizes the font in dots, so that it matches the page coordinates: 8 points become 33 dots. The
// lower limit of 1 keeps the size valid for setPixelSize.
QFont PageFont(double points, bool bold = false) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(points * kPoint))));
    f.setBold(bold);
    return f;
}

// The decimal separator is a full stop whatever the locale, because QString::number formats in the
// C locale.
QString Number(double v, int decimals) {
    return QString::number(v, 'f', decimals);
}

// A count of zero has no logarithm and shows as a dash; 1000 gives "3.0000".
QString Log10Text(double v) {
    return v > 0 ? Number(std::log10(v), 4) : QStringLiteral("\u2013");
}

// A positive count below 0.00005 would round to "0.0000" and look like none, so it takes the
// scientific form: 0.00002 gives "2.0000E-05". Zero itself stays "0.0000".
QString CountText(double v) {
    return v > 0 && v < 0.00005 ? QString::number(v, 'E', 4) : Number(v, 4);
}

// One line of text, returning the next baseline.
double Line(QPainter& p, double x, double y, const QString& text) {
    p.drawText(QPointF(x, y), text);
    return y + QFontMetricsF(p.font(), p.device()).lineSpacing();
}

// The series as a table in as many blocks side by side as the rows need.
void DrawTable(QPainter& p, const QRectF& area, const WorksheetContent& sheet) {
    const QString countName =
        sheet.set == SeriesSet::BlackPlusBW ? QStringLiteral("B + BW") : QStringLiteral("W + BW");
    const QStringList header{QStringLiteral("N"), QStringLiteral("log10 N"), countName,
                             QStringLiteral("log10 count"), QStringLiteral("in fit")};
    const size_t n = sheet.rows.size();
    // The font shrinks until the blocks fit across the area.
    for (double points = 8; points >= 3; points -= 0.5) {
        p.setFont(PageFont(points));
        const QFontMetricsF fm(p.font(), p.device());
        const double rowHeight = fm.lineSpacing();
        // One row height is set aside for the header. An area 1000 dots high with rows of 40 holds
        // (1000 - 40) / 40 = 24 rows a block, so 50 rows need 3 blocks. The minimum of 1 keeps the
        // division below from dividing by zero. Without rows there are no blocks, and not even the
        // header is drawn.
        const auto perBlock =
            std::max<size_t>(1, static_cast<size_t>((area.height() - rowHeight) / rowHeight));
        const size_t blocks = (n + perBlock - 1) / perBlock;
        std::vector<double> widths;
        for (const QString& h : header) {
            widths.push_back(fm.horizontalAdvance(h));
        }
        // Widths are taken over all rows, not block by block, so that one block width serves for
        // placing every block.
        for (const SeriesRow& r : sheet.rows) {
            const double count = SetCount(r.sums, sheet.set);
            const QString cells[] = {QString::number(r.size),
                                     Log10Text(r.size),
                                     CountText(count),
                                     Log10Text(count),
                                     r.inFit ? QStringLiteral("yes") : QStringLiteral("no")};
            for (size_t c = 0; c < std::size(cells); ++c) {
                widths[c] = std::max(widths[c], fm.horizontalAdvance(cells[c]));
            }
        }
        const double gap = fm.horizontalAdvance(QStringLiteral("  "));
        double blockWidth = gap * 2;
        for (const double w : widths) {
            blockWidth += w + gap;
        }
        // At 3 points, the last size tried, the table is drawn even when it is too wide, so a long
        // series is never dropped.
        if (static_cast<double>(blocks) * blockWidth > area.width() && points > 3) {
            continue;
        }
        for (size_t b = 0; b < blocks; ++b) {
            const double left = area.left() + static_cast<double>(b) * blockWidth;
            double y = area.top() + fm.ascent();
            // Draws one line of cells, each flush with the right edge of its column so that the
            // decimals line up, and moves y, captured by reference, down a row for the next call.
            const auto row = [&](const QStringList& cells, bool grey) {
                p.setPen(grey ? QColor(0x80, 0x80, 0x80) : QColor(Qt::black));
                double x = left;
                for (qsizetype c = 0; c < cells.size(); ++c) {
                    const double w = widths[static_cast<size_t>(c)];
                    p.drawText(QPointF(x + w - fm.horizontalAdvance(cells[c]), y), cells[c]);
                    x += w + gap;
                }
                y += rowHeight;
            };
            QFont bold = p.font();
            bold.setBold(true);
            p.setFont(bold);
            row(header, false);
            p.setFont(PageFont(points));
            // The last block stops at n: with 50 rows and 24 a block, the blocks hold rows 0 to
            // 23, 24 to 47, and 48 and 49.
            for (size_t i = b * perBlock; i < std::min(n, (b + 1) * perBlock); ++i) {
                const SeriesRow& r = sheet.rows[i];
                const double count = SetCount(r.sums, sheet.set);
                row({QString::number(r.size), Log10Text(r.size), CountText(count),
                     Log10Text(count), r.inFit ? QStringLiteral("yes") : QStringLiteral("no")},
                    !r.inFit);
            }
        }
        p.setPen(Qt::black);
        return;
    }
}

} // namespace

// An empty picture gives a null image, which WorksheetPdf leaves off the page.
QImage PictureImage(const TFastBMP& bmp, QSize bound) {
    if (bmp.Width <= 0 || bmp.Height <= 0) {
        return {};
    }
    // The tighter side decides, and 1.0 rules out enlarging: 1200 x 800 within 600 x 600 gives
    // min(1, 0.5, 0.75) = 0.5, so 600 x 400.
    const double scale = std::min({1.0, static_cast<double>(bound.width()) / bmp.Width,
                                   static_cast<double>(bound.height()) / bmp.Height});
    // A very thin picture would otherwise lose a side: 4000 x 1 at scale 0.1 has a height of 0.1,
    // which truncates to 0.
    const int w = std::max(1, static_cast<int>(bmp.Width * scale));
    const int h = std::max(1, static_cast<int>(bmp.Height * scale));
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        // Samples at the centre of the target pixel: at scale 0.5, rows 0 and 1 read source rows 1
        // and 3. The limit matters when a side was raised to 1, where the centre can fall past the
        // last source row.
        const int sy = std::min(bmp.Height - 1, static_cast<int>((y + 0.5) / scale));
        const uint8_t* row = bmp.Rows[sy];
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int sx = std::min(bmp.Width - 1, static_cast<int>((x + 0.5) / scale));
            const uint8_t* px = row + static_cast<ptrdiff_t>(3) * sx;
            // The buffer holds blue, green, red; qRgb takes red first.
            out[x] = qRgb(px[2], px[1], px[0]);
        }
    }
    return image;
}

QByteArray WorksheetPdf(const WorksheetContent& sheet) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter pdf(&buffer);
    pdf.setResolution(kDpi);
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                  QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
    pdf.setTitle(QStringLiteral("Box-counting worksheet: %1").arg(sheet.fileName));
    pdf.setCreator(QStringLiteral("Quimbrel %1").arg(sheet.version));
    QPainter p;
    if (!p.begin(&pdf)) {
        throw QuimbrelError(ErrorKind::Value, "cannot write the worksheet as PDF");
    }
    // The writer's width and height are those of the area inside the margins, so (0, 0) is the
    // corner of the printable part.
    const QRectF page(QPointF(0, 0), QSizeF(pdf.width(), pdf.height()));
    const double gap = 6 * kPoint;

    // Heading: the picture, its size, when and with what.
    p.setFont(PageFont(14, true));
    double y = Line(p, 0, QFontMetricsF(p.font(), p.device()).ascent(),
                    QStringLiteral("Box counting: %1").arg(sheet.fileName));
    p.setFont(PageFont(9));
    y = Line(p, 0, y,
             QStringLiteral("%1 \u00d7 %2 pixels    %3    Quimbrel %4")
                 .arg(sheet.width)
                 .arg(sheet.height)
                 .arg(sheet.date, sheet.version));

    // The painted picture on the left, the fit on the right.
    const QRectF pictureArea(0, y, page.width() * 0.55, page.height() * 0.3);
    if (!sheet.picture.isNull()) {
        // Fits the picture inside the area with its proportions kept, enlarging a small one: 600 x
        // 400 in an area of 1100 x 900 becomes 1100 x 733.
        const QSizeF shown = QSizeF(sheet.picture.size()).scaled(pictureArea.size(), Qt::KeepAspectRatio);
        p.drawImage(QRectF(pictureArea.topLeft(), shown), sheet.picture);
        p.setPen(QColor(0x80, 0x80, 0x80));
        p.drawRect(QRectF(pictureArea.topLeft(), shown));
        p.setPen(Qt::black);
    }
    double fy = y + QFontMetricsF(p.font(), p.device()).ascent();
    const double fx = pictureArea.right() + gap;
    p.setFont(PageFont(9));
    if (sheet.current) {
        fy = Line(p, fx, fy, QStringLiteral("Shown at grid size N = %1").arg(*sheet.current));
    }
    fy = Line(p, fx, fy,
              sheet.set == SeriesSet::BlackPlusBW ? QStringLiteral("Fitted count: B + BW")
                                                  : QStringLiteral("Fitted count: White + BW"));
    p.setFont(PageFont(11, true));
    if (sheet.fit) {
        fy = Line(p, fx, fy, DimensionText(sheet.fit));
        p.setFont(PageFont(9));
        // The interval line is left out when its lower bound is not finite.
        if (std::isfinite(sheet.fit->ciLow)) {
            fy = Line(p, fx, fy,
                      QStringLiteral("95 % interval: %1 to %2")
                          .arg(Number(sheet.fit->ciLow, 4), Number(sheet.fit->ciHigh, 4)));
        }
        fy = Line(p, fx, fy, R2Text(sheet.fit));
    } else {
        fy = Line(p, fx, fy, QStringLiteral("No fit: fewer than two sizes"));
        // Both branches leave the 9-point font set; the size list below is measured and drawn with
        // it.
        p.setFont(PageFont(9));
    }
    std::vector<int32_t> fitted;
    for (const SeriesRow& r : sheet.rows) {
        if (r.inFit) {
            fitted.push_back(r.size);
        }
    }
    QString sizes = QStringLiteral("Sizes fitted (%1):").arg(fitted.size());
    const QFontMetricsF fm(p.font(), p.device());
    QString line = sizes;
    for (const int32_t n : fitted) {
        const QString more = QStringLiteral(" %1").arg(n);
        // Breaks the list before the size that would pass the right edge of the page; the line
        // still being filled is drawn after the loop.
        if (fm.horizontalAdvance(line + more) > page.width() - fx) {
            fy = Line(p, fx, fy, line);
            line = QStringLiteral("  ");
        }
        line += more;
    }
    fy = Line(p, fx, fy, line);
    if (sheet.comparison) {
        fy = Line(p, fx, fy, QStringLiteral("Compared with: %1").arg(sheet.comparison->label));
        if (sheet.comparison->fit) {
            fy = Line(p, fx, fy,
                      QStringLiteral("  %1, %2")
                          .arg(DimensionText(sheet.comparison->fit), R2Text(sheet.comparison->fit)));
        }
    }

    // The plot, then the table below it.
    const double plotTop = std::max(pictureArea.bottom(), fy) + gap;
    const QRectF plotArea(0, plotTop, page.width(),
                          page.height() * (sheet.spectrum.empty() ? 0.32 : 0.24));
    {
        // The plot renderer works in screen pixels: drawn at 96 per inch.
        p.save();
        const double s = kDpi / 96.0;
        p.translate(plotArea.topLeft());
        // One plot unit becomes 300 / 96 = 3.125 dots. The rectangle is divided by the same
        // factor, so the plot still fills plotArea exactly. The restore undoes the scaling, as the
        // parts that follow are placed in dots.
        p.scale(s, s);
        DrawLogLogPlot(p, QRectF(0, 0, plotArea.width() / s, plotArea.height() / s), sheet.plot,
                       sheet.options);
        p.restore();
    }
    double tableTop = plotArea.bottom() + gap;
    if (!sheet.spectrum.empty()) {
        const QRectF spectrumArea(0, tableTop, page.width(), page.height() * 0.18);
        p.save();
        const double s = kDpi / 96.0;
        p.translate(spectrumArea.topLeft());
        p.scale(s, s);
        DrawSpectrumPanels(p, QRectF(0, 0, spectrumArea.width() / s, spectrumArea.height() / s),
                           sheet.spectrum);
        p.restore();
        tableTop = spectrumArea.bottom() + gap;
    }
    const QRectF tableArea(0, tableTop, page.width(), page.height() - tableTop);
    DrawTable(p, tableArea, sheet);
    // Ending the painter completes the PDF in the buffer, so it has to happen before the bytes are
    // returned.
    p.end();
    return bytes;
}
