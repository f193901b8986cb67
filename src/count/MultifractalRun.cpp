/*
 * Checks a request for a multifractal spectrum and adds the spectrum to a result whose sizes are
 * already known. RunSpectrum makes sure there is a fit selection, takes the sizes from it, and has
 * the masses counted and fitted at the wanted moments. The spectrum and its summary are then
 * stored together. A failure of kind Value becomes part of the result's error, while other errors
 * go on to the caller.
 */
#include "count/MultifractalRun.h"

#include <algorithm>
#include <set>

#include "analysis/BoxMasses.h"
#include "analysis/FitSelection.h"
#include "analysis/QList.h"
#include "count/CountRun.h"
#include "platform/Error.h"

std::vector<double> SpectrumQ(const CountRequest& r) {
    return r.q.empty() ? ParseQList(kDefaultQList) : r.q;
}

void CheckSpectrumRequest(const CountRequest& r) {
    if (!r.multifractal) {
        return;
    }
    const FrontEndWords& w = r.words;
    if (r.origins.kind == OriginChoice::Kind::All) {
        throw QuimbrelError(ErrorKind::Usage,
                            w.originsAll + " cannot be combined with " + w.multifractal +
                                ": the masses are counted one grid at a time (give a number "
                                "of placements, or the bounding box)");
    }
    // Only sizes the user gave can be judged without a picture; others are left to the fit in
    // RunSpectrum.
    if (r.sizesGiven && !HasTwoDistinctSizes(r.sizes)) {
        throw QuimbrelError(ErrorKind::Usage,
                            w.multifractal + " needs at least two distinct sizes");
    }
    if (r.set == FitSet::BlackWhite) {
        // The boundary has no pixels of its own whose mass could be measured.
        throw QuimbrelError(ErrorKind::Usage,
                            w.multifractal + " measures the mass of the black or the white "
                                             "pixels: the blackwhite set has none");
    }
}

std::vector<int32_t> SpectrumSizes(const CountResult& result) {
    // The set both sorts and drops repeats: selected sizes 64, 16, 16 come out as 16, 64.
    std::set<int32_t> sizes;
    // Bounded by both lists, so a result without a selection gives no sizes rather than a read
    // past the end.
    for (size_t i = 0; i < result.sizes.size() && i < result.selection.inFit.size(); ++i) {
        if (result.selection.inFit[i]) {
            sizes.insert(result.sizes[i]);
        }
    }
    return {sizes.begin(), sizes.end()};
}

namespace {

// The first `n` values of each array parallel to q.
void KeepFirst(MultifractalSpectrum& s, size_t n) {
    // An array parallel to q that is missing from this list would keep the three extra summary
    // moments at its end.
    for (std::vector<double>* v : {&s.q, &s.tau, &s.D, &s.alpha, &s.f, &s.r2_tau, &s.r2_alpha,
                                   &s.r2_f, &s.se_tau, &s.se_alpha, &s.se_f, &s.r2_D, &s.se_D}) {
        v->resize(n);
    }
}

} // namespace

SpectrumWithSummary SpectrumAndSummary(const BitPlane& plane, const std::vector<int32_t>& sizes,
                                       const std::vector<double>& q, const OriginChoice& origin,
                                       bool white, ThreadPool* pool) {
    std::vector<double> moments = q;
    // Appended even if q already has them, so their places are known without a search: with five
    // values in q, D[5], D[6] and D[7] are the summary's dimensions.
    moments.insert(moments.end(), {0.0, 1.0, 2.0});
    const std::vector<BoxMasses> masses =
        CountBoxMassesOf(plane, SpectrumGrids(plane, sizes, origin, white), white, pool);
    SpectrumWithSummary out;
    out.spectrum = FitSpectrum(masses, moments);
    const size_t n = q.size();
    const std::vector<double>& D = out.spectrum.D;
    out.summary.d0 = D[n];
    out.summary.d1 = D[n + 1];
    out.summary.d2 = D[n + 2];
    // Searched in q and not in moments, so the added 0, 1 and 2 cannot widen the range. For q =
    // {-5, 0, 5}, alphaMin is alpha[2] and alphaMax is alpha[0]; q need not be sorted.
    const auto [lowest, highest] = std::minmax_element(q.begin(), q.end());
    out.summary.alphaMin = out.spectrum.alpha[static_cast<size_t>(highest - q.begin())];
    out.summary.alphaMax = out.spectrum.alpha[static_cast<size_t>(lowest - q.begin())];
    // Must come after the summary is filled, because D refers to the array that is shortened here.
    KeepFirst(out.spectrum, n);
    return out;
}

void RunSpectrum(const BitPlane& plane, const CountRequest& r, CountResult& result,
                 ThreadPool* pool) {
    // Set before the fit, so it stays true when the fit fails and no spectrum is stored.
    result.multifractal = true;
    const std::string subject = PictureSubject(result.file);
    // With a dimension the selection is already in the result, and making it again here would
    // repeat its notes.
    if (!r.dimension) {
        // The fit's selection and its notes, as a dimension would have them.
        result.selection = SelectFitSizes(result.sizes, result.width, result.height, r.fitSizes);
        for (std::string& note : FitSelectionNotes(result.selection, subject, r.words.fitSizes)) {
            result.notes.push_back({CountNote::Kind::Note, std::move(note)});
        }
    }
    try {
        SpectrumWithSummary s = SpectrumAndSummary(plane, SpectrumSizes(result), SpectrumQ(r),
                                                   r.origins, r.set == FitSet::White, pool);
        result.spectrum = std::move(s.spectrum);
        result.spectrumSummary = s.summary;
    } catch (const QuimbrelError& e) {
        if (e.Kind() != ErrorKind::Value) {
            throw;
        }
        const std::string reason = std::string("no multifractal spectrum: ") + e.what();
        const std::string message = result.file.empty() ? reason : subject + ": " + reason;
        // An earlier error is kept and the new one follows it after a semicolon.
        result.error = result.error.empty() ? message : result.error + "; " + message;
        result.status = std::max(result.status, kStatusNoFit);
    }
}
