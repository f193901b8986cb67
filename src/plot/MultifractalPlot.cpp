/*
 * Draws a multifractal spectrum as two charts and exports them alone or under the log-log plot.
 * DrawSpectrumPanel does the drawing: it gathers the finite points of the spectra, fits one pair
 * of axes around them all, then paints ticks, names and curves. The other Draw functions split an
 * area and pass the pieces on. The exports wrap such a call in a function that Svg or Png runs on
 * its own painter, so both formats share one drawing path. No state is kept between calls.
 */
#include "plot/MultifractalPlot.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>

#include "platform/Error.h"
#include "platform/WholeFile.h"
#include "plot/PlotScale.h"

namespace {

// Margins between the area and the plot frame, which hold the title, the tick labels and the axis
// name. A panel of 360 by 360 keeps a frame of 290 by 286.
constexpr double kLeft = 56;
constexpr double kTop = 30;
constexpr double kRight = 14;
constexpr double kBottom = 44;
constexpr double kPointRadius = 3;

using Range = PlotRange;

// One value (a monofractal's) gets a range of its own width around it.
Range Padded(double lo, double hi) {
    // The tolerance grows with hi, so a D(q) that is constant up to rounding is drawn flat instead
    // of having its noise stretched over the whole height. A constant 1.5 gives the axis 1 to 2.
    return PaddedRange(lo, hi, 1e-9 * std::max(1.0, std::abs(hi)));
}

QFont PanelFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(12);
    return font;
}

QColor ColorOf(const std::vector<SpectrumSeries>& spectra, size_t i) {
    return spectra[i].color.isValid() ? spectra[i].color : PlotSeriesColor(i);
}

// The points of one curve, in the order of q, the undefined ones left out.
std::vector<QPointF> Curve(const MultifractalSpectrum& s, SpectrumPanel panel) {
    std::vector<QPointF> points;
    for (size_t i = 0; i < s.q.size(); ++i) {
        // The arrays are read at q's indexes, so those the panel uses must be at least as long as
        // q.
        const QPointF p = panel == SpectrumPanel::FAlpha ? QPointF(s.alpha[i], s.f[i])
                                                          : QPointF(s.q[i], s.D[i]);
        // One coordinate that is NaN or infinite drops the point, and its neighbours are then
        // joined directly. An infinite value let through would leave the axis without a finite
        // range.
        if (std::isfinite(p.x()) && std::isfinite(p.y())) {
            points.push_back(p);
        }
    }
    return points;
}

} // namespace

void DrawSpectrumPanel(QPainter& p, const QRectF& area, const std::vector<SpectrumSeries>& spectra,
                       SpectrumPanel panel) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(area, Qt::white);
    const QFont font = PanelFont();
    p.setFont(font);
    // Measured for the device being painted, so that the widths used for centring match the text
    // drawn there.
    const QFontMetricsF fm(font, p.device());

    std::vector<std::vector<QPointF>> curves;
    double xlo = std::numeric_limits<double>::infinity();
    double xhi = -xlo;
    double ylo = xlo;
    double yhi = -xlo;
    for (const SpectrumSeries& s : spectra) {
        // A spectrum without points still adds an empty curve, because the index into curves also
        // picks the colour from spectra.
        curves.push_back(Curve(s.spectrum, panel));
        for (const QPointF& pt : curves.back()) {
            xlo = std::min(xlo, pt.x());
            xhi = std::max(xhi, pt.x());
            ylo = std::min(ylo, pt.y());
            yhi = std::max(yhi, pt.y());
        }
    }
    // Without any point the bounds still hold their infinite start values. Setting them to 0 gives
    // both axes -0.5 to 0.5, so an empty panel still gets finite scales and ticks.
    if (xlo > xhi) {
        xlo = xhi = ylo = yhi = 0;
    }
    const Range X = Padded(xlo, xhi);
    const Range Y = Padded(ylo, yhi);
    const QRectF plot(area.left() + kLeft, area.top() + kTop,
                      std::max(10.0, area.width() - kLeft - kRight),
                      std::max(10.0, area.height() - kTop - kBottom));
    const auto px = [&](double x) { return plot.left() + (x - X.lo) / (X.hi - X.lo) * plot.width(); };
    // Painter coordinates grow downwards, so the highest value is mapped to the top edge.
    const auto py = [&](double y) { return plot.top() + (Y.hi - y) / (Y.hi - Y.lo) * plot.height(); };

    // Grid and ticks.
    const QPen grid(QColor(0xdd, 0xdd, 0xdd), 1);
    const QPen text(QColor(0x33, 0x33, 0x33));
    // Allows about one tick per 60 units of width. For q from -5 to 5 the padded range is 11 wide;
    // a frame of 290 allows 4.83 ticks, so the raw spacing 2.28 is rounded up to 5.
    const double sx = TickStep(X, std::max(2.0, plot.width() / 60));
    const double sy = TickStep(Y, std::max(2.0, plot.height() / 40));
    // Starts at the first multiple of the step inside the range: with the range -5.5 to 5.5 and
    // step 5, the ticks are -5, 0 and 5.
    for (double t = std::ceil(X.lo / sx) * sx; t <= X.hi; t += sx) {
        p.setPen(grid);
        p.drawLine(QPointF(px(t), plot.top()), QPointF(px(t), plot.bottom()));
        p.setPen(text);
        // Repeated adding can leave a tiny remainder where 0 is meant, which would be printed as
        // something like 1e-17.
        const QString label = QString::number(std::abs(t) < sx * 1e-6 ? 0.0 : t, 'g', 4);
        p.drawText(QPointF(px(t) - fm.horizontalAdvance(label) / 2, plot.bottom() + fm.ascent() + 4),
                   label);
    }
    for (double t = std::ceil(Y.lo / sy) * sy; t <= Y.hi; t += sy) {
        p.setPen(grid);
        p.drawLine(QPointF(plot.left(), py(t)), QPointF(plot.right(), py(t)));
        p.setPen(text);
        const QString label = QString::number(std::abs(t) < sy * 1e-6 ? 0.0 : t, 'g', 4);
        // The label ends 6 units left of the frame, and its baseline is lowered so that the text
        // is centred on its grid line.
        p.drawText(QPointF(plot.left() - 6 - fm.horizontalAdvance(label),
                           py(t) + (fm.ascent() - fm.descent()) / 2),
                   label);
    }
    p.setPen(QPen(QColor(0x33, 0x33, 0x33), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(plot);

    // The title and the axis names.
    const bool fAlpha = panel == SpectrumPanel::FAlpha;
    const QString title = fAlpha ? QStringLiteral("f(\u03b1)") : QStringLiteral("D(q)");
    const QString xName = fAlpha ? QStringLiteral("\u03b1") : QStringLiteral("q");
    QFont bold = font;
    bold.setBold(true);
    p.setFont(bold);
    p.setPen(Qt::black);
    p.drawText(QPointF(plot.center().x() - QFontMetricsF(bold, p.device()).horizontalAdvance(title) / 2,
                       area.top() + kTop / 2 + fm.ascent() / 2),
               title);
    p.setFont(font);
    p.drawText(QPointF(plot.center().x() - fm.horizontalAdvance(xName) / 2,
                       plot.bottom() + 2 * fm.height() + 6),
               xName);

    // One curve per picture: its points joined in the order of q.
    p.save();
    // The clip is wider than the frame by a point's radius, so that a point centred on the frame
    // is drawn whole.
    p.setClipRect(plot.adjusted(-kPointRadius, -kPointRadius, kPointRadius, kPointRadius));
    for (size_t i = 0; i < curves.size(); ++i) {
        const QColor color = ColorOf(spectra, i);
        if (curves[i].size() > 1) {
            QPainterPath path;
            path.moveTo(px(curves[i].front().x()), py(curves[i].front().y()));
            for (const QPointF& pt : curves[i]) {
                path.lineTo(px(pt.x()), py(pt.y()));
            }
            p.setPen(QPen(color, 1.2));
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        }
        // The dots come after the line so that they lie on top of it; a curve with a single point
        // consists of its dot alone.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (const QPointF& pt : curves[i]) {
            p.drawEllipse(QPointF(px(pt.x()), py(pt.y())), kPointRadius, kPointRadius);
        }
    }
    // The first restore lifts the clip, the second gives the caller back the painter as it was on
    // entry.
    p.restore();
    p.restore();
}

void DrawSpectrumPanels(QPainter& p, const QRectF& area,
                        const std::vector<SpectrumSeries>& spectra) {
    const double half = area.width() / 2;
    DrawSpectrumPanel(p, QRectF(area.left(), area.top(), half, area.height()), spectra,
                      SpectrumPanel::FAlpha);
    DrawSpectrumPanel(p, QRectF(area.left() + half, area.top(), area.width() - half, area.height()),
                      spectra, SpectrumPanel::DQ);
}

void DrawPlotWithSpectrum(QPainter& p, const QRectF& area, const std::vector<PlotSeries>& series,
                          const PlotOptions& options, const std::vector<SpectrumSeries>& spectra) {
    // Splits the height in the ratio of the two export sizes, 480 to 360: a height of 840 gives
    // 480 to the plot and 360 to the panels, and other heights keep the proportion.
    const double plotHeight = area.height() * kPlotSize.height() /
                              (kPlotSize.height() + kSpectrumPanelsSize.height());
    DrawLogLogPlot(p, QRectF(area.left(), area.top(), area.width(), plotHeight), series, options);
    DrawSpectrumPanels(p,
                       QRectF(area.left(), area.top() + plotHeight, area.width(),
                              area.height() - plotHeight),
                       spectra);
}

namespace {

using Draw = std::function<void(QPainter&, const QRectF&)>;

QByteArray Svg(const Draw& draw, QSize size, const QString& title, const QString& description) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setResolution(96);
    svg.setTitle(title);
    // The description can carry the free text of madeBy, so characters such as & and < are escaped
    // before they go into the XML.
    svg.setDescription(description.toHtmlEscaped());
    QPainter p(&svg);
    draw(p, QRectF(QPointF(0, 0), size));
    // The generator completes the document when painting ends, so this must come before bytes is
    // returned.
    p.end();
    return bytes;
}

QByteArray Png(const Draw& draw, QSize size, const QString& description) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The painter lives in its own block because it has to be finished before the image is
        // saved.
        QPainter p(&image);
        draw(p, QRectF(QPointF(0, 0), size));
    }
    if (!description.isEmpty()) {
        image.setText(QStringLiteral("Description"), description);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        throw QuimbrelError(ErrorKind::Value, "cannot encode the plot as PNG");
    }
    return bytes;
}

const QString kPanelsDescription = QStringLiteral("f(alpha) over alpha and D(q) over q");

} // namespace

QByteArray SpectrumPanelsSvg(const std::vector<SpectrumSeries>& spectra, QSize size) {
    return Svg([&](QPainter& p, const QRectF& area) { DrawSpectrumPanels(p, area, spectra); }, size,
               QStringLiteral("Multifractal spectrum"), kPanelsDescription);
}

QByteArray SpectrumPanelsPng(const std::vector<SpectrumSeries>& spectra, QSize size) {
    return Png([&](QPainter& p, const QRectF& area) { DrawSpectrumPanels(p, area, spectra); }, size,
               {});
}

std::string WritePlotWithSpectrum(const std::string& fileName,
                                  const std::vector<PlotSeries>& series, const PlotOptions& options,
                                  const std::vector<SpectrumSeries>& spectra) {
    // Captures by reference, which holds because draw is run within this call.
    const Draw draw = [&](QPainter& p, const QRectF& area) {
        DrawPlotWithSpectrum(p, area, series, options, spectra);
    };
    QString description = QStringLiteral("log10(%1) over log10(1 / N); ").arg(options.countName) +
                          kPanelsDescription;
    if (!options.madeBy.isEmpty()) {
        description += QStringLiteral("; ") + options.madeBy;
    }
    // The file is built in memory first, so a failed encoding throws before the file is touched. A
    // name with an unknown extension, such as plot.pdf, compares unequal to Png and takes the SVG
    // branch; rejecting it is up to the caller.
    const QByteArray bytes =
        PlotFormatOf(fileName) == PlotFormat::Png
            ? Png(draw, kPlotWithSpectrumSize, options.madeBy)
            : Svg(draw, kPlotWithSpectrumSize,
                  QStringLiteral("Box-count series, log-log, and multifractal spectrum"),
                  description);
    // The length is passed explicitly because PNG data contains zero bytes.
    return WriteWholeFile(fileName,
                          std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}
