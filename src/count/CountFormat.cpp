/*
 * Turns a CountResult into text in four forms: an aligned table, CSV rows, a JSON object and a
 * one-line CSV summary. The table, the CSV rows and the JSON walk sizes and sums with one index,
 * and placements and lacunarity too when their show flags are set, so these vectors must be
 * equally long. CSV headers come from functions of their own, so a change of columns has to be
 * made in both header and row. Small helpers shared by the forms keep thresholds, fit ranges and
 * quantities alike in them.
 */
#include "count/CountFormat.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "count/ShowText.h"
#include "count/MultifractalFormat.h"
#include "paint/CounterText.h"

namespace {

// The level a picture was made black and white with: V, or for a picture of
// more than 8 bits per sample T / 257 to two decimals ("100.39").
std::string ThresholdText(const CountResult& r) {
    // The plain threshold is read unchecked, so callers must have tested r.threshold, as
    // FormatTable and SummaryRow do.
    if (!r.thresholdReported) {
        return std::to_string(*r.threshold);
    }
    // to_chars: the C locale's decimal point whatever the program's locale.
    char text[32];
    const auto end =
        std::to_chars(text, text + sizeof text, *r.thresholdReported, std::chars_format::fixed, 2);
    // to_chars writes no terminating zero; the end it returns bounds the string.
    return std::string(text, end.ptr);
}

// "FIRST-LAST" of an automatic fit range; empty without one.
std::string FitRangeText(const CountResult& r) {
    // A first size of 0 counts as no range, even when an automatic one was asked for.
    if (!r.selection.autoRange || r.selection.rangeFirst == 0) {
        return {};
    }
    return std::to_string(r.selection.rangeFirst) + '-' + std::to_string(r.selection.rangeLast);
}

std::string Counter(double value) {
    return FormatCounter(value, ".");
}

// The four quantities in the order of the columns.
std::array<double, 4> Quantities(const BoxSums& s) {
    return {s.Black, s.White, s.BlackWhite, s.BPlusBW};
}

// For the table, where a size without a value shows a dash; FormatCsvRows leaves the cell empty
// instead.
std::string LacunarityText(const std::optional<double>& value) {
    return value ? FourDecimals(*value) : std::string("-");
}

// The dimension line: the fields it has always had, then the standard error
// and interval when the fit has them (three sizes or more), then the cover
// when the fit used more than the counter's (0, 0) counts.
std::string DimensionLine(const CountResult& r) {
    // Needs r.fit, which FormatTable tests before the call.
    const DimensionFit& fit = *r.fit;
    std::string line = "dimension: " + FourDecimals(fit.value) + "  r2: " + FourDecimals(fit.r2) +
                       "  set: " + SetName(r.set) + "  sizes: " + std::to_string(fit.sizes);
    // A finite standard error stands for the interval as well: the three are written together or
    // not at all.
    if (std::isfinite(fit.stdError)) {
        line += "  se: " + FourDecimals(fit.stdError) + "  ci95: " + FourDecimals(fit.ciLow) +
                " to " + FourDecimals(fit.ciHigh);
    }
    // Fields from here on appear only when something differs from the plain count, so an ordinary
    // line stays short.
    if (r.showPlacements || r.cover != Cover::Origin) {
        line += "  origins: " + r.origins + "  cover: " + CoverName(r.cover);
    }
    if (r.edge != EdgeRule::Weight) {
        line += std::string("  edge: ") + EdgeName(r.edge);
    }
    if (r.selection.autoRange) {
        line += "  fit range: " + FitRangeText(r) + " (auto)";
    }
    return line + '\n';
}

// Both lists must keep the order of Quantities: the headings are made from them, the cells below
// by index from its array.
const char* const kQuantityNames[] = {"Black", "White", "BlackWhite", "B + BW"};
const char* const kQuantityKeys[] = {"black", "white", "blackwhite", "b_plus_bw"};

// The size test also guards the subtraction, which is unsigned and would wrap to a huge count for
// a text wider than the column.
std::string RightJustified(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Used for the sums of a size and again for its min, mean and max, so that all four carry the same
// keys.
JsonValue SumsJson(const BoxSums& s) {
    JsonValue o = JsonValue::Object();
    o.Set("black", s.Black);
    o.Set("white", s.White);
    o.Set("blackwhite", s.BlackWhite);
    o.Set("b_plus_bw", s.BPlusBW);
    return o;
}

// An array in every case, empty when there are no notes, so a reader need not test for the key.
JsonValue NotesJson(const CountResult& r) {
    JsonValue notes = JsonValue::Array();
    for (const CountNote& n : r.notes) {
        notes.Append(n.text);
    }
    return notes;
}

} // namespace

std::string FourDecimals(double value) {
    // Room for the largest double: a sign, 309 digits, the point, four decimals and the final zero
    // make 316.
    char text[512];
    std::snprintf(text, sizeof text, "%.4f", value);
    const std::string out = text;
    // A tiny negative such as -0.00001 rounds to "-0.0000"; the sign is dropped so that it reads
    // as zero.
    return out == "-0.0000" ? std::string("0.0000") : out;
}

// All cells are made as text first, since a column's width is known only after its last row. The
// heading is row 0 and is measured and printed like the others.
std::string FormatTable(const CountResult& r, bool named) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> header{"size", "Black", "White", "BlackWhite", "B + BW"};
    // Adds 1 + 4 x 3 = 13 columns to the five, grouped by quantity and then by min, mean, max; the
    // rows below must follow the same order.
    if (r.showPlacements) {
        header.emplace_back("placements");
        for (const char* q : kQuantityNames) {
            for (const char* stat : {"min", "mean", "max"}) {
                header.push_back(std::string(q) + ' ' + stat);
            }
        }
    }
    if (r.showLacunarity) {
        header.emplace_back("lacunarity");
    }
    rows.push_back(header);
    for (size_t i = 0; i < r.sizes.size(); ++i) {
        const BoxSums& s = r.sums[i];
        std::vector<std::string> row{std::to_string(r.sizes[i]), Counter(s.Black),
                                     Counter(s.White), Counter(s.BlackWhite), Counter(s.BPlusBW)};
        if (r.showPlacements) {
            const PlacementSummary& p = r.placements[i];
            row.push_back(std::to_string(p.placements));
            const auto lo = Quantities(p.min);
            const auto mean = Quantities(p.mean);
            const auto hi = Quantities(p.max);
            for (size_t q = 0; q < 4; ++q) {
                row.push_back(Counter(lo[q]));
                row.push_back(Counter(mean[q]));
                row.push_back(Counter(hi[q]));
            }
        }
        if (r.showLacunarity) {
            row.push_back(LacunarityText(r.lacunarity[i]));
        }
        rows.push_back(row);
    }
    // One width per heading, indexed by the cells of each row, so no row may have more cells than
    // the heading.
    std::vector<size_t> width(header.size(), 0);
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) {
            width[c] = std::max(width[c], row[c].size());
        }
    }
    std::string out;
    if (named) {
        out += ShowText(r.file) + '\n';
    }
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) {
            // Two spaces between columns and none before the first.
            out += (c == 0 ? "" : "  ") + RightJustified(row[c], width[c]);
        }
        out += '\n';
    }
    if (r.threshold) {
        out += "threshold: " + ThresholdText(r) + (r.thresholdAuto ? " (auto)" : "") + '\n';
    }
    if (r.fit) {
        out += DimensionLine(r);
    }
    out += SpectrumTable(r);
    return out;
}

// The flags must match the rows that follow: `named` as given to FormatCsvRows, the other two as
// the results' showPlacements and showLacunarity.
std::string CsvHeader(bool named, bool placements, bool lacunarity) {
    std::string out = std::string(named ? "file," : "") + "size,black,white,blackwhite,b_plus_bw";
    if (placements) {
        out += ",placements";
        for (const char* q : kQuantityKeys) {
            for (const char* stat : {"min", "mean", "max"}) {
                out += std::string(",") + q + '_' + stat;
            }
        }
    }
    if (lacunarity) {
        out += ",lacunarity";
    }
    return out + '\n';
}

std::string FormatCsvRows(const CountResult& r, bool named) {
    std::string out;
    // Made once and repeated on each line, so that every row names its picture by itself. A result
    // without sizes gives no rows.
    const std::string prefix = named ? CsvTextCell(r.file) + ',' : std::string();
    for (size_t i = 0; i < r.sizes.size(); ++i) {
        const BoxSums& s = r.sums[i];
        out += prefix + std::to_string(r.sizes[i]) + ',' + Counter(s.Black) + ',' +
               Counter(s.White) + ',' + Counter(s.BlackWhite) + ',' + Counter(s.BPlusBW);
        if (r.showPlacements) {
            const PlacementSummary& p = r.placements[i];
            out += ',' + std::to_string(p.placements);
            const auto lo = Quantities(p.min);
            const auto mean = Quantities(p.mean);
            const auto hi = Quantities(p.max);
            for (size_t q = 0; q < 4; ++q) {
                out += ',' + Counter(lo[q]) + ',' + Counter(mean[q]) + ',' + Counter(hi[q]);
            }
        }
        if (r.showLacunarity) {
            // A missing value leaves its cell empty but keeps the comma, so the column count
            // holds. Unlike the table's four decimals, the number is written in full.
            out += ',' + (r.lacunarity[i] ? ShortestDouble(*r.lacunarity[i]) : std::string());
        }
        out += '\n';
    }
    return out;
}

JsonValue ResultJson(const CountResult& r) {
    JsonValue object = JsonValue::Object();
    object.Set("file", r.file);
    object.Set("notes", NotesJson(r));
    object.Set("version", CountVersion());
    // An error does not end the object by itself; only a picture that was not counted stops after
    // these first keys.
    if (!r.error.empty()) {
        object.Set("error", r.error);
    }
    if (!r.counted) {
        return object;
    }
    JsonValue sizes = JsonValue::Array();
    for (size_t i = 0; i < r.sizes.size(); ++i) {
        // The size's object starts as its four sums, and the further keys are added beside them.
        JsonValue size = SumsJson(r.sums[i]);
        size.Set("size", r.sizes[i]);
        if (r.showPlacements) {
            const PlacementSummary& p = r.placements[i];
            size.Set("placements", p.placements);
            size.Set("min", SumsJson(p.min));
            size.Set("mean", SumsJson(p.mean));
            size.Set("max", SumsJson(p.max));
        }
        if (r.showLacunarity) {
            size.Set("lacunarity", r.lacunarity[i] ? JsonValue(*r.lacunarity[i]) : JsonValue());
        }
        sizes.Append(std::move(size));
    }
    object.Set("width", r.width);
    object.Set("height", r.height);
    // A depth above 0 marks a volume; "surface" is said only of one.
    if (r.depth > 0) {
        object.Set("depth", r.depth);
        if (r.surface) {
            object.Set("surface", true);
        }
    }
    object.Set("sizes", std::move(sizes));
    // Said only when not the window's rule and sums.
    if (r.edge != EdgeRule::Weight) {
        object.Set("edge", EdgeName(r.edge));
    }
    if (r.exact) {
        object.Set("exact", true);
    }
    if (r.threshold) {
        // The reported level, where there is one, goes before the plain one, the same choice as in
        // ThresholdText, but as a number not cut to two decimals.
        if (r.thresholdReported) {
            object.Set("threshold", *r.thresholdReported);
        } else {
            object.Set("threshold", *r.threshold);
        }
        if (r.thresholdAuto) {
            object.Set("threshold_auto", true);
        }
    }
    if (r.showLacunarity) {
        object.Set("lacunarity_mean", r.lacunarityMean ? JsonValue(*r.lacunarityMean) : JsonValue());
    }
    if (r.fit) {
        JsonValue dimension = JsonValue::Object();
        dimension.Set("set", SetName(r.set));
        dimension.Set("value", r.fit->value);
        dimension.Set("r2", r.fit->r2);
        dimension.Set("sizes", r.fit->sizes);
        // JSON has no way to write an infinity or NaN, so the three keys are left out together
        // when the fit has no standard error.
        if (std::isfinite(r.fit->stdError)) {
            dimension.Set("std_error", r.fit->stdError);
            dimension.Set("ci_low", r.fit->ciLow);
            dimension.Set("ci_high", r.fit->ciHigh);
        }
        if (r.showPlacements || r.cover != Cover::Origin) {
            dimension.Set("origins", r.origins);
            dimension.Set("cover", CoverName(r.cover));
        }
        // The same condition as in FitRangeText, here giving a pair of numbers, [first, last],
        // instead of a text.
        if (r.selection.autoRange && r.selection.rangeFirst != 0) {
            JsonValue range = JsonValue::Array();
            range.Append(r.selection.rangeFirst);
            range.Append(r.selection.rangeLast);
            dimension.Set("fit_range", std::move(range));
        }
        object.Set("dimension", std::move(dimension));
    }
    if (r.spectrum) {
        object.Set("multifractal", SpectrumJson(*r.spectrum));
    }
    return object;
}

// The fewest digits that read back as the same double, so 0.1 stays "0.1". An infinity or NaN
// gives an empty text, which leaves the CSV cell blank.
std::string ShortestDouble(double value) {
    if (!std::isfinite(value)) {
        return {};
    }
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// 24 columns, filled by position in SummaryRow: a new one needs its name here and its cell at the
// same place there.
std::string SummaryHeader() {
    return "file,width,height,threshold,origins,cover,sizes_fitted,dimension,std_error,ci_low,"
           "ci_high,r2,lacunarity_mean,error,set,notes,version,fit_range,depth,d0,d1,d2,"
           "alpha_min,alpha_max\n";
}

// Puts the notes into one cell: "first; second", or nothing when there are none.
std::string JoinedNotes(const CountResult& r) {
    std::string out;
    for (const CountNote& n : r.notes) {
        out += (out.empty() ? "" : "; ") + n.text;
    }
    return out;
}

std::string SummaryRow(const CountResult& r) {
    std::vector<std::string> f;
    f.push_back(CsvTextCell(r.file));
    // With both sides 0 the picture was not read, and blank cells say so rather than a size of 0 x
    // 0.
    const bool read = r.width > 0 || r.height > 0;
    f.push_back(read ? std::to_string(r.width) : std::string());
    f.push_back(read ? std::to_string(r.height) : std::string());
    // An automatic threshold of a file that could not be read is unknown.
    f.push_back(r.threshold       ? ThresholdText(r)
                : r.thresholdAuto ? std::string()
                                  : std::string("window"));
    f.push_back(r.origins);
    f.push_back(CoverName(r.cover));
    if (r.fit) {
        const DimensionFit& fit = *r.fit;
        f.push_back(std::to_string(fit.sizes));
        // In the header's order, where r2 comes after the interval, not beside the dimension as in
        // the table. A fit without a standard error gets blanks there through ShortestDouble.
        for (const double v : {fit.value, fit.stdError, fit.ciLow, fit.ciHigh, fit.r2}) {
            f.push_back(ShortestDouble(v));
        }
    } else {
        // As many blanks as the branch above has cells, the number of sizes and five values;
        // otherwise all later columns would shift.
        f.insert(f.end(), 6, std::string());
    }
    f.push_back(r.lacunarityMean ? ShortestDouble(*r.lacunarityMean) : std::string());
    f.push_back(CsvTextCell(r.error));
    f.push_back(SetName(r.set));
    f.push_back(CsvTextCell(JoinedNotes(r)));
    f.push_back(CountVersion());
    f.push_back(r.fit ? FitRangeText(r) : std::string());
    // depth for volumes; the spectrum's five.
    f.push_back(r.depth > 0 ? std::to_string(r.depth) : std::string());
    // Must yield exactly five cells, d0 to alpha_max, also for a result without a spectrum, or the
    // row would not fit the header.
    for (std::string& cell : SpectrumSummaryCells(r)) {
        f.push_back(std::move(cell));
    }
    std::string row;
    for (size_t i = 0; i < f.size(); ++i) {
        row += (i == 0 ? "" : ",") + f[i];
    }
    return row + '\n';
}
