/*
 * Builds an SVG plot of box-count series in memory and saves it. LogLogPlotSvg first runs over the
 * points of all series to find their range in log10 coordinates and makes one Axes from it, then
 * sends the grid, the axis titles and each series with its legend entry through a single
 * QXmlStreamWriter. Text, Line and Grid append to that writer, so the order of the calls is the
 * order of painting, and later elements cover earlier ones. WriteLogLogPlot passes the finished
 * bytes on, so no file is touched before the document is complete.
 */
#include "LogLogPlot.h"

#include <QFile>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "platform/WholeFile.h"

namespace {

// Canvas and margins in SVG units. They leave a plot area of 720 - 70 - 200 = 450 by 480 - 30 - 60
// = 390.
constexpr double kWidth = 720;
constexpr double kHeight = 480;
constexpr double kLeft = 70;
constexpr double kRight = 200; // room for the legend
constexpr double kTop = 30;
constexpr double kBottom = 60;

// Series i takes entry i modulo 8, so a ninth series has the first one's colour again.
const char* const kColors[] = {"#1f5fbf", "#c0392b", "#2e8b57", "#8e44ad",
                               "#d35400", "#16a085", "#7f8c8d", "#b7950b"};

struct Range {
    double lo = 0;
    double hi = 1;
};

// A range padded by a twentieth on each side, never empty.
Range Padded(double lo, double hi) {
    // Equal bounds would make Axes divide by zero; a single value 2 becomes the range 1.5 ... 2.5
    // instead.
    if (!(hi > lo)) {
        return {lo - 0.5, hi + 0.5};
    }
    const double pad = (hi - lo) / 20;
    return {lo - pad, hi + pad};
}

// A tick step of 1, 2 or 5 times a power of ten giving at most 10 ticks.
double TickStep(const Range& r) {
    // Needs hi > lo, which Padded sees to. Example: 0 ... 3.3 gives raw 0.33 and decade 0.1; 0.1
    // and 0.2 are too small, so the step is 0.5.
    const double raw = (r.hi - r.lo) / 10;
    const double decade = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * decade >= raw) {
            return m * decade;
        }
    }
    // Reached only through rounding: mathematically raw is below 10 * decade, and the loop has
    // returned by then.
    return 10 * decade;
}

// Coordinates with two decimals; QString::number writes a decimal point in every locale, as SVG
// requires.
QString Num(double v) {
    return QString::number(v, 'f', 2);
}

// Maps data coordinates to the canvas. Both ranges must have hi > lo, as each is a divisor.
class Axes {
public:
    Axes(Range x, Range y) : X(x), Y(y) {}
    double Px(double x) const { return kLeft + (x - X.lo) / (X.hi - X.lo) * PlotW(); }
    // Flipped, because SVG's y grows downwards: Y.hi lands on kTop, Y.lo 390 below it.
    double Py(double y) const { return kTop + (Y.hi - y) / (Y.hi - Y.lo) * PlotH(); }
    static double PlotW() { return kWidth - kLeft - kRight; }
    static double PlotH() { return kHeight - kTop - kBottom; }
    Range X;
    Range Y;
};

// y is the baseline of the text, and the anchor says which part of it sits at x. writeCharacters
// escapes markup, so a label may contain & or <.
void Text(QXmlStreamWriter& w, double x, double y, const QString& text, const char* anchor,
          const char* cls) {
    w.writeStartElement("text");
    w.writeAttribute("class", cls);
    w.writeAttribute("x", Num(x));
    w.writeAttribute("y", Num(y));
    w.writeAttribute("text-anchor", anchor);
    w.writeCharacters(text);
    w.writeEndElement();
}

// Attributes written after writeEmptyElement still belong to that element, until the next element
// or text starts.
void Line(QXmlStreamWriter& w, double x1, double y1, double x2, double y2, const char* cls,
          const QString& stroke) {
    w.writeEmptyElement("line");
    w.writeAttribute("class", cls);
    w.writeAttribute("x1", Num(x1));
    w.writeAttribute("y1", Num(y1));
    w.writeAttribute("x2", Num(x2));
    w.writeAttribute("y2", Num(y2));
    w.writeAttribute("stroke", stroke);
}

void Grid(QXmlStreamWriter& w, const Axes& a) {
    const double sx = TickStep(a.X);
    // The first tick is the first multiple of the step inside the range: from -2.3 with step 0.5,
    // ceil(-4.6) = -4 gives -2.
    for (double t = std::ceil(a.X.lo / sx) * sx; t <= a.X.hi; t += sx) {
        const double px = a.Px(t);
        Line(w, px, kTop, px, kTop + Axes::PlotH(), "grid", "#dddddd");
        Text(w, px, kTop + Axes::PlotH() + 16, QString::number(t, 'g', 4), "middle", "tick");
    }
    const double sy = TickStep(a.Y);
    for (double t = std::ceil(a.Y.lo / sy) * sy; t <= a.Y.hi; t += sy) {
        const double py = a.Py(t);
        Line(w, kLeft, py, kLeft + Axes::PlotW(), py, "grid", "#dddddd");
        // The 4 units down bring the middle of the digits, not their baseline, to the grid line.
        Text(w, kLeft - 6, py + 4, QString::number(t, 'g', 4), "end", "tick");
    }
    // Drawn after the grid so that it covers the ends of the lines; without fill "none" it would
    // hide the grid.
    w.writeEmptyElement("rect");
    w.writeAttribute("class", "frame");
    w.writeAttribute("x", Num(kLeft));
    w.writeAttribute("y", Num(kTop));
    w.writeAttribute("width", Num(Axes::PlotW()));
    w.writeAttribute("height", Num(Axes::PlotH()));
    w.writeAttribute("fill", "none");
    w.writeAttribute("stroke", "#333333");
}

} // namespace

QByteArray LogLogPlotSvg(const std::vector<PlotSeries>& series, const QString& countName) {
    // Started inside out: the first point replaces both bounds, and with no point at all lo stays
    // above hi.
    double xlo = std::numeric_limits<double>::infinity();
    double xhi = -std::numeric_limits<double>::infinity();
    double ylo = std::numeric_limits<double>::infinity();
    double yhi = -std::numeric_limits<double>::infinity();
    for (const PlotSeries& s : series) {
        for (const FitPoint& p : s.points) {
            // Larger boxes lie further left: size 10 with count 100 is drawn at (-1, 2). The count
            // must be above 0 for its logarithm to be finite.
            const double x = -std::log10(static_cast<double>(p.size));
            const double y = std::log10(p.count);
            xlo = std::min(xlo, x);
            xhi = std::max(xhi, x);
            ylo = std::min(ylo, y);
            yhi = std::max(yhi, y);
        }
    }
    // Without points the axes run from -0.5 to 0.5, so that an empty plot still has its grid and
    // frame.
    if (xlo > xhi) {
        xlo = xhi = ylo = yhi = 0;
    }
    const Axes axes(Padded(xlo, xhi), Padded(ylo, yhi));

    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement("svg");
    w.writeDefaultNamespace("http://www.w3.org/2000/svg");
    w.writeAttribute("version", "1.1");
    w.writeAttribute("width", Num(kWidth));
    w.writeAttribute("height", Num(kHeight));
    w.writeAttribute("viewBox", QStringLiteral("0 0 %1 %2").arg(kWidth).arg(kHeight));
    w.writeAttribute("font-family", "sans-serif");
    w.writeAttribute("font-size", "12");
    w.writeTextElement("title", "Box-count series, log-log");
    // The background has to come first, or it would cover what was drawn before it.
    w.writeEmptyElement("rect");
    w.writeAttribute("width", "100%");
    w.writeAttribute("height", "100%");
    w.writeAttribute("fill", "white");
    Grid(w, axes);
    Text(w, kLeft + Axes::PlotW() / 2, kHeight - 18, "log10(1 / size)", "middle", "axis");
    // Written out here since Text has no transform: the origin moves to (18, 225), half the height
    // of the plot area, and the turn by -90 degrees makes the title read upwards.
    w.writeStartElement("text");
    w.writeAttribute("class", "axis");
    w.writeAttribute(
        "transform",
        QStringLiteral("translate(18 %1) rotate(-90)").arg(Num(kTop + Axes::PlotH() / 2)));
    w.writeAttribute("text-anchor", "middle");
    w.writeCharacters("log10(" + countName + ")");
    w.writeEndElement();

    // Baseline of the next legend line. An entry takes 22 units, or 38 with its D line: after a
    // fitted first series at 40 the second starts at 78.
    double legendY = kTop + 10;
    for (size_t i = 0; i < series.size(); ++i) {
        const PlotSeries& s = series[i];
        const QString color = QString::fromLatin1(kColors[i % std::size(kColors)]);
        w.writeStartElement("g");
        w.writeAttribute("class", "series");
        // The circles of the points set no fill of their own and inherit this one.
        w.writeAttribute("fill", color);
        // Without points a and b below would stay infinite and give no usable coordinates.
        if (s.fit && !s.points.empty()) {
            // The fitted line across the sizes of this series, in base-10 axes.
            double a = std::numeric_limits<double>::infinity();
            double b = -std::numeric_limits<double>::infinity();
            for (const FitPoint& p : s.points) {
                a = std::min(a, -std::log(static_cast<double>(p.size)));
                b = std::max(b, -std::log(static_cast<double>(p.size)));
            }
            // The fit is in natural logarithms, the axes in base 10, so the result is divided by
            // ln 10. Slope 1 and intercept ln 100 at size 10: (-2.3026 + 4.6052) / 2.3026 = 1.
            const auto y = [&s](double lx) {
                return (s.fit->value * lx + s.fit->intercept) / std::log(10.0);
            };
            const double ln10 = std::log(10.0);
            Line(w, axes.Px(a / ln10), axes.Py(y(a)), axes.Px(b / ln10), axes.Py(y(b)), "fit",
                 color);
        }
        for (const FitPoint& p : s.points) {
            w.writeStartElement("circle");
            w.writeAttribute("class", "point");
            w.writeAttribute("cx", Num(axes.Px(-std::log10(static_cast<double>(p.size)))));
            w.writeAttribute("cy", Num(axes.Py(std::log10(p.count))));
            w.writeAttribute("r", "3");
            // SVG viewers show a title child as a tooltip, which is why the circle is not written
            // as an empty element.
            w.writeTextElement(
                "title",
                QStringLiteral("size %1: %2").arg(p.size).arg(QString::number(p.count, 'f', 4)));
            w.writeEndElement();
        }
        w.writeEndElement();

        // The legend stands outside the group, so its text does not inherit the series' colour and
        // the marker has to name it.
        const double lx = kWidth - kRight + 15;
        w.writeEmptyElement("circle");
        w.writeAttribute("class", "legend");
        w.writeAttribute("cx", Num(lx));
        w.writeAttribute("cy", Num(legendY - 4));
        w.writeAttribute("r", "4");
        w.writeAttribute("fill", color);
        Text(w, lx + 10, legendY, s.label, "start", "label");
        if (s.fit) {
            legendY += 16;
            Text(
                w, lx + 10, legendY,
                QStringLiteral("D = %1, r2 = %2")
                    .arg(QString::number(s.fit->value, 'f', 4), QString::number(s.fit->r2, 'f', 4)),
                "start", "dimension");
        }
        legendY += 22;
    }
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

void WriteLogLogPlot(const QString& fileName, const std::vector<PlotSeries>& series,
                     const QString& countName) {
    const QByteArray svg = LogLogPlotSvg(series, countName);
    WriteWholeFile(QFile::encodeName(fileName).toStdString(),
                   std::string_view(svg.constData(), static_cast<size_t>(svg.size())));
}
