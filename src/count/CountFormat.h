// The outputs of a count result: the aligned table, CSV, JSON and the summary
// row, as text (file names and messages shown by ShowText.h's rules).
#pragma once

#include <string>
#include <vector>

#include "count/CountResult.h"
#include "count/Json.h"

// Aligned table: header and one row per size, then the threshold and the
// dimension line when there are. With `named` the block starts with a line
// naming the file.
std::string FormatTable(const CountResult& result, bool named);

// CSV header line, with the placement and lacunarity columns when shown; with
// `named` a first column holds the file name.
std::string CsvHeader(bool named, bool placements = false, bool lacunarity = false);
std::string FormatCsvRows(const CountResult& result, bool named);

// The JSON object of one result: file, width, height, depth (volumes only,
// then also "surface": true when only the surface was counted), sizes, threshold,
// lacunarity, dimension, notes (the texts of its notes and warnings, an empty
// array when none), version, and its error when it has one. A result that was
// not counted gets file, error, notes and version only.
JsonValue ResultJson(const CountResult& result);

// The shortest text that reads back as the same double (std::to_chars); empty
// for NaN and infinities.
std::string ShortestDouble(double value);
// Four decimals, never "-0.0000".
std::string FourDecimals(double value);

// The summary CSV's one fixed header line (every column always present):
// file,width,height,threshold,origins,cover,sizes_fitted,dimension,std_error,
// ci_low,ci_high,r2,lacunarity_mean,error,set,notes,version,fit_range,depth,
// d0,d1,d2,alpha_min,alpha_max
std::string SummaryHeader();
// One row, with its line break: numbers empty where they do not apply (a
// failed file, no fit), notes joined by "; ".
std::string SummaryRow(const CountResult& result);
// The notes' texts joined by "; ".
std::string JoinedNotes(const CountResult& result);
