/*
 * Turns a spectrum that has already been fitted into a text table, CSV rows, a JSON object or
 * summary cells; it computes no spectrum values itself. The functions that take a CountResult
 * check its optional member first and give nothing, or blank cells, when it is not set. Rows are
 * built by one index running over q, so each array they print must be at least as long as q.
 */
#include "count/MultifractalFormat.h"

#include <algorithm>
#include <cstdio>

#include "analysis/FitSelection.h"
#include "count/CountFormat.h"
#include "count/ShowText.h"

namespace {

// Six decimals (the spectrum's values are compared to 1e-6), never "-0.000000".
std::string SixDecimals(double value) {
    // The longest finite double has 309 digits before the point; with a sign, the point and six
    // decimals that is 317 characters, so nothing is cut.
    char text[512];
    std::snprintf(text, sizeof text, "%.6f", value);
    std::string out = text;
    // Compared after rounding, so that a small negative such as -0.0000004 loses its sign as well
    // as a true negative zero.
    return out == "-0.000000" ? std::string("0.000000") : out;
}

std::string RightJustified(const std::string& text, size_t width) {
    // The length is tested first because width - text.size() is unsigned and would wrap for a text
    // wider than its column.
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

JsonValue Numbers(const std::vector<double>& values) {
    JsonValue array = JsonValue::Array();
    for (const double v : values) {
        array.Append(v);
    }
    return array;
}

std::string SizesCell(const std::vector<int32_t>& sizes) {
    std::string out;
    for (const int32_t n : sizes) {
        out += (out.empty() ? "" : " ") + std::to_string(n);
    }
    return out;
}

} // namespace

std::string SpectrumTable(const CountResult& r) {
    if (!r.spectrum) {
        return {};
    }
    const MultifractalSpectrum& s = *r.spectrum;
    // The headings are a row like the others, so they count towards the column widths and are
    // aligned with the numbers.
    std::vector<std::vector<std::string>> rows{{"q", "tau", "D", "alpha", "f", "r2_tau"}};
    for (size_t i = 0; i < s.q.size(); ++i) {
        rows.push_back({ShortestDouble(s.q[i]), SixDecimals(s.tau[i]), SixDecimals(s.D[i]),
                        SixDecimals(s.alpha[i]), SixDecimals(s.f[i]), SixDecimals(s.r2_tau[i])});
    }
    std::vector<size_t> width(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) {
            width[c] = std::max(width[c], row[c].size());
        }
    }
    std::string out = std::string("multifractal: set: ") + SetName(r.set) +
                      "  origins: " + r.origins + "  sizes: " + SizeListText(s.sizes) + '\n';
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) {
            out += (c == 0 ? "" : "  ") + RightJustified(row[c], width[c]);
        }
        out += '\n';
    }
    return out;
}

std::string SpectrumCsvHeader(bool named) {
    return std::string(named ? "file," : "") +
           "q,tau,D,alpha,f,r2_tau,r2_alpha,r2_f,se_tau,se_alpha,se_f,sizes\n";
}

std::string SpectrumCsvRows(const CountResult& r, bool named) {
    if (!r.spectrum) {
        return {};
    }
    const MultifractalSpectrum& s = *r.spectrum;
    // Only the file name goes through CsvTextCell: a number such as -1.5 would get a leading
    // apostrophe there.
    const std::string prefix = named ? CsvTextCell(r.file) + ',' : std::string();
    const std::string sizes = SizesCell(s.sizes);
    std::string out;
    for (size_t i = 0; i < s.q.size(); ++i) {
        out += prefix;
        // The order must match the names in SpectrumCsvHeader, since nothing else ties a value to
        // its column.
        for (const double v : {s.q[i], s.tau[i], s.D[i], s.alpha[i], s.f[i], s.r2_tau[i],
                               s.r2_alpha[i], s.r2_f[i], s.se_tau[i], s.se_alpha[i], s.se_f[i]}) {
            out += ShortestDouble(v) + ',';
        }
        out += sizes + '\n';
    }
    return out;
}

JsonValue SpectrumJson(const MultifractalSpectrum& s) {
    JsonValue o = JsonValue::Object();
    o.Set("q", Numbers(s.q));
    o.Set("tau", Numbers(s.tau));
    o.Set("D", Numbers(s.D));
    o.Set("alpha", Numbers(s.alpha));
    o.Set("f", Numbers(s.f));
    o.Set("r2_tau", Numbers(s.r2_tau));
    o.Set("r2_alpha", Numbers(s.r2_alpha));
    o.Set("r2_f", Numbers(s.r2_f));
    o.Set("se_tau", Numbers(s.se_tau));
    o.Set("se_alpha", Numbers(s.se_alpha));
    o.Set("se_f", Numbers(s.se_f));
    JsonValue sizes = JsonValue::Array();
    for (const int32_t n : s.sizes) {
        sizes.Append(n);
    }
    o.Set("sizes", std::move(sizes));
    return o;
}

std::vector<std::string> SpectrumSummaryCells(const CountResult& r) {
    if (!r.spectrumSummary) {
        // Five blank cells, as many as the filled case returns, so that a row without a spectrum
        // keeps its later columns in place.
        return std::vector<std::string>(5);
    }
    const SpectrumSummary& s = *r.spectrumSummary;
    return {ShortestDouble(s.d0), ShortestDouble(s.d1), ShortestDouble(s.d2),
            ShortestDouble(s.alphaMin), ShortestDouble(s.alphaMax)};
}
