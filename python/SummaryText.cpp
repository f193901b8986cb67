/*
 * Copies plain standard-library fields into the Qt-based record that the shared formatter takes,
 * and hands its text back as std::string.
 */
#include "SummaryText.h"

#include "CountOptions.h"
#include "CountOutput.h"

std::string SummaryHeaderText() {
    return SummaryHeader().toStdString();
}

std::string SummaryRowText(const SummaryFields& f) {
    FileCounts counts;
    // Must be UTF-8: fromStdString decodes it as that, and invalid bytes would be replaced.
    counts.file = QString::fromStdString(f.file);
    counts.width = f.width;
    counts.height = f.height;
    counts.threshold = f.threshold;
    counts.thresholdAuto = f.thresholdAuto;
    counts.origins = OriginsName(f.origins);
    counts.cover = f.cover;
    counts.fit = f.fit;
    counts.lacunarityMean = f.lacunarityMean;
    counts.error = QString::fromStdString(f.error);
    return SummaryRow(counts).toStdString();
}
