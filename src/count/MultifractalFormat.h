// The multifractal spectrum of a count result in each output: a table block,
// CSV rows, the JSON member and the summary's cells.
#pragma once

#include <string>
#include <vector>

#include "analysis/Multifractal.h"
#include "count/CountResult.h"
#include "count/Json.h"

// The table block: a line naming the set and the sizes fitted, then one
// aligned line per q: q, tau, D, alpha, f and the R^2 of tau. Empty without a
// spectrum.
std::string SpectrumTable(const CountResult& result);

// CSV of the spectra: the header, then one row per q with every array of the
// JSON member (the sizes, the same on every row, as one cell "16 32 64"); with
// `named` a first column holds the file name.
std::string SpectrumCsvHeader(bool named);
std::string SpectrumCsvRows(const CountResult& result, bool named);

// {"q": [...], "tau": [...], "D": [...], "alpha": [...], "f": [...],
//  "r2_tau", "r2_alpha", "r2_f", "se_tau", "se_alpha", "se_f", "sizes"}:
// arrays parallel to q but the sizes; a standard error that is not defined
// (two sizes) is null.
JsonValue SpectrumJson(const MultifractalSpectrum& spectrum);

// The summary's cells d0, d1, d2, alpha_min, alpha_max; empty without a
// spectrum.
std::vector<std::string> SpectrumSummaryCells(const CountResult& result);
