/*
 * Lays out and paints box counts against box sizes on log-log axes, and encodes the picture as SVG
 * or PNG. PlaceAxes decides the layout for drawing, for finding the point near a position and for
 * finding where a size lies, so a change to it moves all three together. DrawLogLogPlot paints the
 * grid first, then the names, the series and the legend, on whatever painter it is given. The two
 * encoders run it into memory, and WriteLogLogPlot hands the finished bytes to WriteWholeFile. No
 * state is kept between calls.
 */
#include "plot/LogLogPlot.h"

#include <algorithm>
#include <utility>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>

#include "platform/Error.h"
#include "plot/PlotScale.h"
#include "platform/WholeFile.h"

namespace {

// Margins around the plot area, and the legend's width on the right.
constexpr double kLeft = 64;
constexpr double kTop = 18;
constexpr double kBottom = 46;
constexpr double kLegendWidth = 200;
constexpr double kPointRadius = 3;
constexpr double kRingRadius = 7;

const QColor kDefaultColors[] = {QColor(0x1f, 0x5f, 0xbf), QColor(0xc0, 0x39, 0x2b),
                                 QColor(0x2e, 0x8b, 0x57), QColor(0x8e, 0x44, 0xad),
                                 QColor(0xd3, 0x54, 0x00), QColor(0x16, 0xa0, 0x85),
                                 QColor(0x7f, 0x8c, 0x8d), QColor(0xb7, 0x95, 0x0b)};

using Range = PlotRange;

Range Padded(double lo, double hi) {
    return PaddedRange(lo, hi);
}

QString TickText(double t, double step) {
    // Snap values that are zero up to rounding, so that no "-0" or "1e-17" shows.
    if (std::fabs(t) < step * 1e-6) {
        t = 0;
    }
    // Four significant digits also hide the rounding that repeated adding of the step leaves:
    // 0.30000000000000004 shows as 0.3.
    return QString::number(t, 'g', 4);
}

QFont PlotFont(double pixels) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    // Qt takes whole pixel sizes above zero, so the size is rounded and held at 1 or more.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
    return font;
}

// Maps base-10 logarithms to painter coordinates. Both ranges must have hi above lo, or Px and Py
// divide by zero. With X from -3 to 0 and a plot 300 wide starting at 64, x = -1 lands at 64 + 2/3
// * 300 = 264. Py counts down from Y.hi because painter coordinates grow downwards.
class Axes {
public:
    Axes(QRectF plot, Range x, Range y) : Plot(plot), X(x), Y(y) {}
    double Px(double x) const { return Plot.left() + (x - X.lo) / (X.hi - X.lo) * Plot.width(); }
    double Py(double y) const { return Plot.top() + (Y.hi - y) / (Y.hi - Y.lo) * Plot.height(); }
    // The size is negated after the logarithm, so large boxes lie on the left: size 100 is at x =
    // -2, size 1 at x = 0. Size and count must be above zero.
    QPointF At(const FitPoint& p) const {
        return {Px(-std::log10(static_cast<double>(p.size))), Py(std::log10(p.count))};
    }
    QRectF Plot;
    Range X;
    Range Y;
};

void DrawGrid(QPainter& p, const Axes& a, const QFontMetricsF& fm) {
    // A plot 600 wide passes 10 here, one for each 60 pixels; below 120 the value stays at 2.
    const double sx = TickStep(a.X, std::max(2.0, a.Plot.width() / 60));
    const double sy = TickStep(a.Y, std::max(2.0, a.Plot.height() / 40));
    const QPen grid(QColor(0xdd, 0xdd, 0xdd), 1);
    const QPen text(QColor(0x33, 0x33, 0x33));
    // Starts at the first multiple of the step inside the range: for lo = -2.3 and a step of 0.5,
    // ceil(-4.6) = -4 gives -2.
    for (double t = std::ceil(a.X.lo / sx) * sx; t <= a.X.hi; t += sx) {
        const double x = a.Px(t);
        p.setPen(grid);
        p.drawLine(QPointF(x, a.Plot.top()), QPointF(x, a.Plot.bottom()));
        p.setPen(text);
        const QString label = TickText(t, sx);
        p.drawText(QPointF(x - fm.horizontalAdvance(label) / 2, a.Plot.bottom() + fm.ascent() + 4),
                   label);
    }
    for (double t = std::ceil(a.Y.lo / sy) * sy; t <= a.Y.hi; t += sy) {
        const double y = a.Py(t);
        p.setPen(grid);
        p.drawLine(QPointF(a.Plot.left(), y), QPointF(a.Plot.right(), y));
        p.setPen(text);
        const QString label = TickText(t, sy);
        // Right-aligned, ending 6 pixels left of the plot. drawText takes the baseline, so half of
        // ascent minus descent is added to centre the digits on the grid line.
        p.drawText(QPointF(a.Plot.left() - 6 - fm.horizontalAdvance(label),
                           y + (fm.ascent() - fm.descent()) / 2),
                   label);
    }
    // The frame comes after the grid, so that it covers grid lines that fall on the border.
    p.setPen(QPen(QColor(0x33, 0x33, 0x33), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(a.Plot);
}

// The fitted line over the sizes of the series, in the base-10 axes.
void DrawFit(QPainter& p, const Axes& a, const PlotSeries& s, const QColor& color) {
    // Needs a fit and at least one point: the fit is dereferenced unchecked, and without points
    // the ends would stay infinite.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (const FitPoint& pt : s.points) {
        const double lx = -std::log(static_cast<double>(pt.size));
        lo = std::min(lo, lx);
        hi = std::max(hi, lx);
    }
    const double ln10 = std::log(10.0);
    // The fit is in natural logarithms, the axes in base 10. For value 1.5, intercept 6.908 and
    // size 10, lx is -2.303, and (1.5 * -2.303 + 6.908) / 2.303 gives 1.5, a count of about 32.
    const auto y = [&s, ln10](double lx) { return (s.fit->value * lx + s.fit->intercept) / ln10; };
    p.setPen(QPen(color, 1.5));
    p.drawLine(QPointF(a.Px(lo / ln10), a.Py(y(lo))), QPointF(a.Px(hi / ln10), a.Py(y(hi))));
}

} // namespace

QColor PlotSeriesColor(size_t index) {
    // Past the eighth series the colours start over: index 8 gets the colour of index 0.
    return kDefaultColors[index % std::size(kDefaultColors)];
}

QString DimensionText(const std::optional<DimensionFit>& fit) {
    if (!fit) {
        return {};
    }
    QString text = QStringLiteral("D = %1").arg(fit->value, 0, 'f', 4);
    // An error that is infinite or not a number leaves only the value: 1.58496 then reads "D =
    // 1.5850".
    if (std::isfinite(fit->stdError)) {
        text += QStringLiteral(" \u00b1 %1").arg(fit->stdError, 0, 'f', 4);
    }
    return text;
}

QString R2Text(const std::optional<DimensionFit>& fit) {
    return fit ? QStringLiteral("R\u00b2 = %1").arg(fit->r2, 0, 'f', 4) : QString();
}

namespace {

// Where the plot area and its ranges lie in `area` for these series.
Axes PlaceAxes(const QRectF& area, const std::vector<PlotSeries>& series,
               const PlotOptions& options, const QFontMetricsF& fm) {
    // Starts as an empty range, lo above hi, so that the first point sets both ends. Fitted and
    // outside points of all series widen the same ranges, which puts them on common axes.
    double xlo = std::numeric_limits<double>::infinity();
    double xhi = -xlo;
    double ylo = xlo;
    double yhi = -xlo;
    for (const PlotSeries& s : series) {
        for (const std::vector<FitPoint>* points : {&s.points, &s.outside}) {
            for (const FitPoint& pt : *points) {
                const double x = -std::log10(static_cast<double>(pt.size));
                const double y = std::log10(pt.count);
                xlo = std::min(xlo, x);
                xhi = std::max(xhi, x);
                ylo = std::min(ylo, y);
                yhi = std::max(yhi, y);
            }
        }
    }
    // Still inverted means that there was no point at all; zeros keep infinities out of the
    // padding and the axes.
    if (xlo > xhi) {
        xlo = xhi = ylo = yhi = 0;
    }
    double top = kTop;
    if (!options.title.isEmpty()) {
        top += fm.height() + 4;
    }
    // Two rows above the plot: the tick labels and, over them, the axis name that DrawSizeAxis
    // draws.
    if (options.sizeAxis) {
        top += 2 * fm.height() + 2;
    }
    // The legend gives way in a narrow area. At width 480 it gets 160 and the plot 480 - 64 - 160
    // - 12 = 244; from width 600 on it has its full 200.
    const double legend = std::min(kLegendWidth, area.width() / 3);
    const QRectF plot(area.left() + kLeft, area.top() + top,
                      std::max(10.0, area.width() - kLeft - legend - 12),
                      std::max(10.0, area.height() - top - kBottom));
    return Axes(plot, Padded(xlo, xhi), Padded(ylo, yhi));
}

// The scale in N along the top edge: 1, 2 and 5 times the powers of ten
// (only the powers over a wide range), labels that would touch left out.
void DrawSizeAxis(QPainter& p, const Axes& a, const QFontMetricsF& fm) {
    const double decades = a.X.hi - a.X.lo;
    std::vector<double> mantissas{1.0};
    if (decades <= 3) {
        mantissas = {1.0, 2.0, 5.0};
    }
    // The ticks left to right (large N first), so that a label that would
    // run into the one before it is left out.
    std::vector<std::pair<double, double>> ticks; // (px, N)
    // X holds -log10(N), so its upper end gives the smallest power. One power more is tried on
    // each side and the range test below drops the excess: X from -2.1 to 0.1 tries powers -2 to 4
    // and keeps N = 1, 2, 5, 10, 20, 50 and 100.
    const int firstPower = static_cast<int>(std::floor(-a.X.hi)) - 1;
    const int lastPower = static_cast<int>(std::ceil(-a.X.lo)) + 1;
    for (int power = firstPower; power <= lastPower; ++power) {
        for (const double m : mantissas) {
            const double n = m * std::pow(10.0, power);
            const double x = -std::log10(n);
            if (n < 1 || x < a.X.lo || x > a.X.hi) {
                continue;
            }
            ticks.emplace_back(a.Px(x), n);
        }
    }
    // The loop made them by rising N, which is right to left; pairs sort by their pixel position
    // first.
    std::sort(ticks.begin(), ticks.end());
    p.setPen(QPen(QColor(0x33, 0x33, 0x33), 1));
    double lastRight = -std::numeric_limits<double>::infinity();
    for (const auto& [px, n] : ticks) {
        p.drawLine(QPointF(px, a.Plot.top()), QPointF(px, a.Plot.top() - 4));
        const QString label = QString::number(n, 'g', 10);
        const double w = fm.horizontalAdvance(label);
        // A label needs more than 4 pixels of space after the last one drawn. One that is left out
        // keeps its tick and does not move lastRight.
        if (px - w / 2 > lastRight + 4) {
            p.drawText(QPointF(px - w / 2, a.Plot.top() - 6), label);
            lastRight = px + w / 2;
        }
    }
    const QString name = QStringLiteral("N");
    p.drawText(QPointF(a.Plot.center().x() - fm.horizontalAdvance(name) / 2,
                       a.Plot.top() - 8 - fm.height()),
               name);
}

} // namespace

std::optional<int32_t> LogLogPlotPointAt(const QRectF& area, const std::vector<PlotSeries>& series,
                                         const PlotOptions& options, QPointF position,
                                         double radius) {
    // The font size must stay the one DrawLogLogPlot uses: PlaceAxes takes the plot's top from the
    // font's height, and another size would shift the points away from where they are drawn.
    const QFontMetricsF fm(PlotFont(12));
    const Axes axes = PlaceAxes(area, series, options, fm);
    std::optional<int32_t> nearest;
    // Distances are compared squared, which spares the root. A point exactly at the radius still
    // counts, and among equally near points the last one visited wins.
    double best = radius * radius;
    for (const PlotSeries& s : series) {
        for (const std::vector<FitPoint>* points : {&s.points, &s.outside}) {
            for (const FitPoint& pt : *points) {
                const QPointF d = axes.At(pt) - position;
                const double d2 = d.x() * d.x() + d.y() * d.y();
                if (d2 <= best) {
                    best = d2;
                    nearest = pt.size;
                }
            }
        }
    }
    return nearest;
}

std::optional<QPointF> LogLogPlotPointPosition(const QRectF& area,
                                               const std::vector<PlotSeries>& series,
                                               const PlotOptions& options, int32_t size) {
    const Axes axes = PlaceAxes(area, series, options, QFontMetricsF(PlotFont(12)));
    for (const PlotSeries& s : series) {
        for (const std::vector<FitPoint>* points : {&s.points, &s.outside}) {
            for (const FitPoint& pt : *points) {
                // The first match is returned, in series order and with a series' fitted points
                // before its outside ones, even if other series have the same size.
                if (pt.size == size) {
                    return axes.At(pt);
                }
            }
        }
    }
    return std::nullopt;
}

void DrawLogLogPlot(QPainter& p, const QRectF& area, const std::vector<PlotSeries>& series,
                    const PlotOptions& options) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(area, Qt::white);
    const QFont font = PlotFont(12);
    p.setFont(font);
    // Measured for the painter's own device, since text widths can differ between an image and an
    // SVG.
    const QFontMetricsF fm(font, p.device());

    const Axes axes = PlaceAxes(area, series, options, fm);
    const QRectF plot = axes.Plot;
    DrawGrid(p, axes, fm);
    if (options.sizeAxis) {
        DrawSizeAxis(p, axes, fm);
    }

    // Axis names and the title.
    p.setPen(Qt::black);
    if (!options.title.isEmpty()) {
        QFont bold = font;
        bold.setBold(true);
        p.setFont(bold);
        const QString title = fm.elidedText(options.title, Qt::ElideMiddle, area.width() - 16);
        p.drawText(QPointF(area.center().x() - QFontMetricsF(bold, p.device()).horizontalAdvance(title) / 2,
                           area.top() + kTop / 2 + fm.ascent()),
                   title);
        p.setFont(font);
    }
    const QString xName = QStringLiteral("log10(1 / N)");
    p.drawText(QPointF(plot.center().x() - fm.horizontalAdvance(xName) / 2,
                       plot.bottom() + 2 * fm.height() + 6),
               xName);
    const QString yName = QStringLiteral("log10(%1)").arg(options.countName);
    p.save();
    // After the turn the text runs upwards from the origin, so the origin lies half the text's
    // width below the centre: a name 100 wide starts 50 below and ends 50 above.
    p.translate(area.left() + fm.ascent() + 2, plot.center().y() + fm.horizontalAdvance(yName) / 2);
    p.rotate(-90);
    p.drawText(QPointF(0, 0), yName);
    p.restore();

    // Points and lines, clipped to the plot area.
    p.save();
    // Widened by the ring's radius, so that markers and rings on the edge of the plot are not cut.
    p.setClipRect(plot.adjusted(-kRingRadius, -kRingRadius, kRingRadius, kRingRadius));
    for (size_t i = 0; i < series.size(); ++i) {
        const PlotSeries& s = series[i];
        // The legend below picks its colour by the same rule; the two must change together.
        const QColor color = s.color.isValid() ? s.color : kDefaultColors[i % std::size(kDefaultColors)];
        // The line goes first, so that the markers lie on top of it.
        if (s.fit && !s.points.empty()) {
            DrawFit(p, axes, s, color);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (const FitPoint& pt : s.points) {
            p.drawEllipse(axes.At(pt), kPointRadius, kPointRadius);
        }
        // Outside points are hollow; their white fill hides the line beneath them.
        p.setPen(QPen(color, 1.5));
        p.setBrush(Qt::white);
        for (const FitPoint& pt : s.outside) {
            p.drawEllipse(axes.At(pt), kPointRadius, kPointRadius);
        }
        if (options.highlight) {
            p.setPen(QPen(Qt::black, 2));
            p.setBrush(Qt::NoBrush);
            for (const std::vector<FitPoint>* points : {&s.points, &s.outside}) {
                for (const FitPoint& pt : *points) {
                    // The size is ringed in each series that has it, so the same box size can be
                    // compared across series.
                    if (pt.size == *options.highlight) {
                        p.drawEllipse(axes.At(pt), kRingRadius, kRingRadius);
                    }
                }
            }
        }
    }
    p.restore();

    // The legend: a square of the series' colour, its label, its dimension.
    const double lx = plot.right() + 12;
    // The 16 is the 14 pixels that the text is set in from lx, plus 2 spare. A full legend of 200
    // leaves 184 for text.
    const double textWidth = std::max(10.0, area.right() - lx - 16);
    double ly = plot.top() + fm.ascent();
    for (size_t i = 0; i < series.size(); ++i) {
        const PlotSeries& s = series[i];
        const QColor color = s.color.isValid() ? s.color : kDefaultColors[i % std::size(kDefaultColors)];
        p.fillRect(QRectF(lx, ly - fm.ascent() + 2, 9, 9), color);
        p.setPen(Qt::black);
        p.drawText(QPointF(lx + 14, ly), fm.elidedText(s.label, Qt::ElideMiddle, textWidth));
        ly += fm.height() + 1;
        // Without a fit both texts are empty and take no row, so the next entry moves up.
        for (const QString& line : {DimensionText(s.fit), R2Text(s.fit)}) {
            if (!line.isEmpty()) {
                p.drawText(QPointF(lx + 14, ly), fm.elidedText(line, Qt::ElideRight, textWidth));
                ly += fm.height() + 1;
            }
        }
        ly += 7;
    }
    p.restore();
}

QByteArray LogLogPlotSvg(const std::vector<PlotSeries>& series, const PlotOptions& options,
                         QSize size) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(0, 0), size));
    // At 96 dots per inch one unit of the view box comes to one CSS pixel.
    svg.setResolution(96);
    svg.setTitle(QStringLiteral("Box-count series, log-log"));
    QString description = QStringLiteral("log10(%1) over log10(1 / N)").arg(options.countName);
    if (!options.madeBy.isEmpty()) {
        description += QStringLiteral("; ") + options.madeBy;
    }
    // The count's name and madeBy are free text, so markup characters in them are escaped for the
    // XML.
    svg.setDescription(description.toHtmlEscaped());
    QPainter p(&svg);
    DrawLogLogPlot(p, QRectF(QPointF(0, 0), size), series, options);
    // The generator writes the document out when painting ends, so this must come before `bytes`
    // is returned.
    p.end();
    return bytes;
}

QByteArray LogLogPlotPng(const std::vector<PlotSeries>& series, const PlotOptions& options,
                         QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image is given its text and saved.
        QPainter p(&image);
        DrawLogLogPlot(p, QRectF(QPointF(0, 0), size), series, options);
    }
    if (!options.madeBy.isEmpty()) {
        image.setText(QStringLiteral("Description"), options.madeBy);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        throw QuimbrelError(ErrorKind::Value, "cannot encode the plot as PNG");
    }
    return bytes;
}

void WriteWholeFile(const QString& fileName, const QByteArray& bytes) {
    // encodeName turns the name into the bytes the file system expects, as the std::string
    // overload takes a plain byte path.
    WriteWholeFile(QFile::encodeName(fileName).toStdString(),
                   std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

std::string WriteLogLogPlot(const std::string& fileName, const std::vector<PlotSeries>& series,
                            const PlotOptions& options) {
    // The picture is complete in memory before the file is touched, so a failed encoding leaves an
    // existing file alone. Any format other than Png is written as SVG.
    const QByteArray bytes = PlotFormatOf(fileName) == PlotFormat::Png
                                 ? LogLogPlotPng(series, options)
                                 : LogLogPlotSvg(series, options);
    return WriteWholeFile(fileName,
                          std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}
