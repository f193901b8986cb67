/*
 * Turns the counts of one picture into the output text: an aligned table, CSV rows, a JSON object
 * or a row of the summary CSV. Each formatter returns its result and leaves the writing to the
 * caller. The per-size vectors are read by the position in `sizes`, so `sums`, and the placements
 * and lacunarity when their flags are set, must be at least as long as `sizes`. Header and row
 * functions are separate and share nothing but the column order, so a column added to one has to
 * be added to the other at the same place.
 */
#include "CountOutput.h"

#include <QJsonArray>
#include <QStringList>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "paint/CounterText.h"

namespace {

// Count cells of the table and of the CSV both come from here, so a change shows in both; the JSON
// takes the doubles themselves.
QString Counter(double value) {
    return QString::fromStdString(FormatCounter(value, "."));
}

// Small negative values would round to a zero with a sign: -0.00003 becomes "-0.0000" and is
// returned as "0.0000", while -0.00006 stays "-0.0001".
QString FourDecimals(double value) {
    QString text = QString::number(value, 'f', 4);
    return text == u"-0.0000" ? QStringLiteral("0.0000") : text;
}

// RFC 4180: a field with a comma, quote or line break is quoted, quotes doubled.
QString CsvField(const QString& text) {
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r')) {
        return text;
    }
    // The inner quotes are doubled before the outer pair is added, otherwise the outer pair would
    // be doubled too: a"b becomes "a""b".
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

} // namespace

double FitCount(const BoxSums& sums, FitSet set) {
    return set == FitSet::Black ? sums.BPlusBW : sums.White + sums.BlackWhite;
}

// The result also goes into the JSON as the value of "set", so changing a word here changes that
// output as well.
const char* SetName(FitSet set) {
    return set == FitSet::Black ? "black" : "white";
}

namespace {

// The four quantities in the order of the columns.
std::array<double, 4> Quantities(const BoxSums& s) {
    // Columns are matched by position only, so this order must stay that of kQuantityNames and
    // kQuantityKeys.
    return {s.Black, s.White, s.BlackWhite, s.BPlusBW};
}

// An undefined value still fills its cell, which keeps the row as long as the header.
QString LacunarityText(const std::optional<double>& value) {
    return value ? FourDecimals(*value) : QStringLiteral("-");
}

// The dimension line: the fields it has always had, then the standard error
// and interval when the fit has them (three sizes or more), then the cover
// when the fit used more than the counter's (0, 0) counts.
QString DimensionLine(const FileCounts& counts) {
    // The fit is dereferenced unchecked; the caller has to test `counts.fit` first, as FormatTable
    // does.
    const DimensionFit& fit = *counts.fit;
    // The three texts are put in by one call, which fills %1 to %3 together; the call after it
    // then fills %4.
    QString line = QStringLiteral("dimension: %1  r2: %2  set: %3  sizes: %4")
                       .arg(FourDecimals(fit.value), FourDecimals(fit.r2),
                            QString::fromLatin1(SetName(counts.set)))
                       .arg(fit.sizes);
    // The standard error alone decides for all three numbers, so the interval is expected to be
    // finite whenever it is.
    if (std::isfinite(fit.stdError)) {
        line += QStringLiteral("  se: %1  ci95: %2 to %3")
                    .arg(FourDecimals(fit.stdError), FourDecimals(fit.ciLow),
                         FourDecimals(fit.ciHigh));
    }
    if (counts.showPlacements || counts.cover != Cover::Origin) {
        line += QStringLiteral("  origins: %1  cover: %2")
                    .arg(counts.origins, QString::fromLatin1(CoverName(counts.cover)));
    }
    return line + u'\n';
}

const char* const kQuantityNames[] = {"Black", "White", "BlackWhite", "B + BW"};
const char* const kQuantityKeys[] = {"black", "white", "blackwhite", "b_plus_bw"};

} // namespace

// All cells are made as text first, because a column's width is known only once its longest cell
// is; the second pass pads and joins them.
QString FormatTable(const FileCounts& counts, bool named) {
    std::vector<std::vector<QString>> rows;
    std::vector<QString> header{"size", "Black", "White", "BlackWhite", "B + BW"};
    // The optional columns are appended here under the same flags and in the same order as in the
    // row loop below.
    if (counts.showPlacements) {
        header.emplace_back("placements");
        for (const char* q : kQuantityNames) {
            for (const char* stat : {"min", "mean", "max"}) {
                header.push_back(QString::fromLatin1(q) + u' ' + QString::fromLatin1(stat));
            }
        }
    }
    if (counts.showLacunarity) {
        header.emplace_back("lacunarity");
    }
    rows.push_back(header);
    for (size_t i = 0; i < counts.sizes.size(); ++i) {
        const BoxSums& s = counts.sums[i];
        std::vector<QString> row{QString::number(counts.sizes[i]), Counter(s.Black),
                                 Counter(s.White), Counter(s.BlackWhite), Counter(s.BPlusBW)};
        if (counts.showPlacements) {
            const PlacementSummary& p = counts.placements[i];
            row.push_back(QString::number(p.placements));
            const auto lo = Quantities(p.min);
            const auto mean = Quantities(p.mean);
            const auto hi = Quantities(p.max);
            for (size_t q = 0; q < 4; ++q) {
                row.push_back(Counter(lo[q]));
                row.push_back(Counter(mean[q]));
                row.push_back(Counter(hi[q]));
            }
        }
        if (counts.showLacunarity) {
            row.push_back(LacunarityText(counts.lacunarity[i]));
        }
        rows.push_back(row);
    }
    // There is one width per header cell, and the loop below indexes it by row cell, so a row with
    // more cells than the header would write past the end.
    std::vector<qsizetype> width(header.size(), 0);
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) {
            width[c] = std::max(width[c], row[c].size());
        }
    }
    QString out;
    if (named) {
        out += counts.file + u'\n';
    }
    for (const auto& row : rows) {
        QStringList cells;
        for (size_t c = 0; c < row.size(); ++c) {
            // Numbers line up at their right edge: under the header "size", 2 becomes "   2" and
            // 64 becomes "  64".
            cells << row[c].rightJustified(width[c]);
        }
        out += cells.join(QStringLiteral("  ")) + u'\n';
    }
    if (counts.threshold) {
        // A level of 128 chosen automatically gives "threshold: 128 (auto)"; a given one ends
        // after the number.
        out += QStringLiteral("threshold: %1%2\n")
                   .arg(*counts.threshold)
                   .arg(counts.thresholdAuto ? QStringLiteral(" (auto)") : QString());
    }
    if (counts.fit) {
        out += DimensionLine(counts);
    }
    return out;
}

QString CsvHeader(bool named) {
    // The first piece is made a QString because two plain string literals cannot be joined with +.
    return QString(named ? "file," : "") + "size,black,white,blackwhite,b_plus_bw\n";
}

// With both flags false this gives the same line as the shorter overload. The flags must equal
// those of the FileCounts whose rows follow, or header and rows differ in length.
QString CsvHeader(bool named, bool placements, bool lacunarity) {
    QString out = QString(named ? "file," : "") + "size,black,white,blackwhite,b_plus_bw";
    if (placements) {
        out += QStringLiteral(",placements");
        for (const char* q : kQuantityKeys) {
            for (const char* stat : {"min", "mean", "max"}) {
                // Gives black_min, black_mean, black_max, then the same for the next key, the
                // order in which FormatCsvRows writes the values.
                out += u',' + QString::fromLatin1(q) + u'_' + QString::fromLatin1(stat);
            }
        }
    }
    if (lacunarity) {
        out += QStringLiteral(",lacunarity");
    }
    return out + u'\n';
}

QString FormatCsvRows(const FileCounts& counts, bool named) {
    QString out;
    // The name is quoted once and repeated on every row, so each row can be read without the
    // others.
    const QString prefix = named ? CsvField(counts.file) + u',' : QString();
    for (size_t i = 0; i < counts.sizes.size(); ++i) {
        const BoxSums& s = counts.sums[i];
        out += prefix + QString::number(counts.sizes[i]) + u',' + Counter(s.Black) + u',' +
               Counter(s.White) + u',' + Counter(s.BlackWhite) + u',' + Counter(s.BPlusBW);
        if (counts.showPlacements) {
            const PlacementSummary& p = counts.placements[i];
            out += u',' + QString::number(p.placements);
            const auto lo = Quantities(p.min);
            const auto mean = Quantities(p.mean);
            const auto hi = Quantities(p.max);
            for (size_t q = 0; q < 4; ++q) {
                out += u',' + Counter(lo[q]) + u',' + Counter(mean[q]) + u',' + Counter(hi[q]);
            }
        }
        if (counts.showLacunarity) {
            // The comma is written even when the value is undefined, leaving an empty field
            // instead of a missing column. The number has full precision here, unlike the four
            // decimals of the table.
            out += u',' + (counts.lacunarity[i] ? ShortestDouble(*counts.lacunarity[i]) : QString());
        }
        out += u'\n';
    }
    return out;
}

namespace {

// These keys repeat kQuantityKeys as literals, so a renamed key has to be changed in both places.
QJsonObject SumsJson(const BoxSums& s) {
    return QJsonObject{{"black", s.Black},
                       {"white", s.White},
                       {"blackwhite", s.BlackWhite},
                       {"b_plus_bw", s.BPlusBW}};
}

} // namespace

QJsonObject ToJson(const FileCounts& counts) {
    QJsonArray sizes;
    for (size_t i = 0; i < counts.sizes.size(); ++i) {
        QJsonObject size = SumsJson(counts.sums[i]);
        size.insert("size", counts.sizes[i]);
        if (counts.showPlacements) {
            const PlacementSummary& p = counts.placements[i];
            // QJsonValue can be built from several number types; the cast picks the 64-bit integer
            // one explicitly.
            size.insert("placements", static_cast<qint64>(p.placements));
            size.insert("min", SumsJson(p.min));
            size.insert("mean", SumsJson(p.mean));
            size.insert("max", SumsJson(p.max));
        }
        if (counts.showLacunarity) {
            // An undefined lacunarity is an explicit null, so the key is present for every size
            // whenever lacunarity is shown.
            size.insert("lacunarity", counts.lacunarity[i] ? QJsonValue(*counts.lacunarity[i])
                                                           : QJsonValue(QJsonValue::Null));
        }
        sizes.append(size);
    }
    QJsonObject object{{"file", counts.file},
                       {"width", counts.width},
                       {"height", counts.height},
                       {"sizes", sizes}};
    if (counts.threshold) {
        object.insert("threshold", *counts.threshold);
        if (counts.thresholdAuto) {
            object.insert("threshold_auto", true);
        }
    }
    if (counts.showLacunarity) {
        object.insert("lacunarity_mean", counts.lacunarityMean
                                             ? QJsonValue(*counts.lacunarityMean)
                                             : QJsonValue(QJsonValue::Null));
    }
    if (counts.fit) {
        QJsonObject dimension{{"set", SetName(counts.set)},
                              {"value", counts.fit->value},
                              {"r2", counts.fit->r2},
                              {"sizes", counts.fit->sizes}};
        // JSON has no NaN or infinity, so the three keys are left out when the error is not
        // finite.
        if (std::isfinite(counts.fit->stdError)) {
            dimension.insert("std_error", counts.fit->stdError);
            dimension.insert("ci_low", counts.fit->ciLow);
            dimension.insert("ci_high", counts.fit->ciHigh);
        }
        if (counts.showPlacements || counts.cover != Cover::Origin) {
            dimension.insert("origins", counts.origins);
            dimension.insert("cover", CoverName(counts.cover));
        }
        object.insert("dimension", dimension);
    }
    return object;
}

QJsonObject ErrorJson(const QString& file, const QString& error) {
    return QJsonObject{{"file", file}, {"error", error}};
}

QString ShortestDouble(double value) {
    if (!std::isfinite(value)) {
        return {};
    }
    // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
    // the error code needs no check. to_chars adds no terminating zero, hence the length taken
    // from `ptr`.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return QString::fromLatin1(text, static_cast<qsizetype>(result.ptr - text));
}

QString SummaryHeader() {
    return QStringLiteral("file,width,height,threshold,origins,cover,sizes_fitted,dimension,"
                          "std_error,ci_low,ci_high,r2,lacunarity_mean,error\n");
}

// Writes the fields in the order of SummaryHeader, 14 in every case, with empty ones where a value
// is absent.
QString SummaryRow(const FileCounts& counts) {
    QStringList f;
    f << CsvField(counts.file);
    // Both dimensions start at 0, so a picture that was never read gets empty fields and not
    // zeros.
    const bool read = counts.width > 0 || counts.height > 0;
    f << (read ? QString::number(counts.width) : QString())
      << (read ? QString::number(counts.height) : QString());
    // An automatic threshold of a file that could not be read is unknown.
    f << (counts.threshold       ? QString::number(*counts.threshold)
          : counts.thresholdAuto ? QString()
                                 : QStringLiteral("window"));
    f << counts.origins << QString::fromLatin1(CoverName(counts.cover));
    if (counts.fit) {
        const DimensionFit& fit = *counts.fit;
        // A fit without a finite standard error leaves that field empty, since ShortestDouble
        // returns no text for it.
        f << QString::number(fit.sizes) << ShortestDouble(fit.value)
          << ShortestDouble(fit.stdError) << ShortestDouble(fit.ciLow)
          << ShortestDouble(fit.ciHigh) << ShortestDouble(fit.r2);
    } else {
        // Six empty fields stand in for the six fit columns, so the lacunarity and the error stay
        // under their own headers.
        f << QString() << QString() << QString() << QString() << QString() << QString();
    }
    f << (counts.lacunarityMean ? ShortestDouble(*counts.lacunarityMean) : QString());
    f << CsvField(counts.error);
    return f.join(u',') + u'\n';
}
