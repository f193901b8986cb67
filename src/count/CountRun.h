// Counting one picture as a request asks: read it into a bit plane by the
// threshold, count the series, analyse placements, lacunarity and fit, and
// collect what is said about it.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "bitmap/BitPlane.h"
#include "count/CountRequest.h"
#include "count/CountResult.h"

class PictureFile;
class ThreadPool;

// Runs once a picture file is read and its sizes known, on the file still open
// (the command line reads its painted copy there).
using CountHook = std::function<void(const CountResult&, PictureFile&)>;

// The sizes a request counts on a picture of this size.
std::vector<int32_t> SizesFor(const CountRequest& request, int32_t width, int32_t height);

// Reads `file` (bytes, as the system has it) into `plane` by the request's
// threshold, filling the result's threshold and adding the reader's warnings
// about a damaged picture and the warning about a picture of more than two
// colours counted by the window's rule. Throws what the picture's reader
// throws.
void ReadCountPlane(const std::string& file, const CountRequest& request, BitPlane& plane,
                    CountResult& result, ThreadPool* pool);
// The same on a file already open: every pass reads the one descriptor.
void ReadCountPlane(PictureFile& picture, const CountRequest& request, BitPlane& plane,
                    CountResult& result, ThreadPool* pool);

// The warning for a picture of more than two colours counted by the window's
// rule; `subject` is the quoted file name or "the picture".
std::string ManyColoursWarning(const std::string& subject, uint64_t colours,
                               const FrontEndWords& words);
// The warning for a picture of two colours that the window's rule puts in one
// class (0 and 254: both black), counted as all black (or all white).
std::string OneClassWarning(const std::string& subject, bool white, const FrontEndWords& words);

// Counts and analyses a plane already read (its file and threshold already in
// `result`, which gets the rest). Throws on failure (std::bad_alloc when the
// series does not fit in memory).
void CountPlane(const BitPlane& plane, const CountRequest& request, CountResult& result,
                ThreadPool* pool);

// The whole count of one picture file (with the request's `stack`, of the
// TIFF file's pages as a volume: CountStackFile, VolumeRun.h); never throws: a failure is the
// result's error and status (1: not read or counted; 3: no fit), said after
// its notes. `beforeCount`, when given, runs once the picture
// is read and its sizes known (the command line paints its copy there); what
// it throws fails the picture.
CountResult CountPictureFile(const std::string& file, const CountRequest& request,
                             ThreadPool* pool,
                             const CountHook& beforeCount = {});

// The same for a plane made otherwise (an array in memory): `result` holds
// what is known of the picture already (file, threshold).
CountResult CountPictureAnalysis(const BitPlane& plane, const CountRequest& request,
                                 CountResult result, ThreadPool* pool);

// "'FILE'" for a file, "the picture" for one without a name.
std::string PictureSubject(const std::string& file);

// The message of a picture file the reader refused: only the pixel limit
// refuses one as a value, and its message says how to raise it.
std::string ReadFailure(const std::exception& error, const FrontEndWords& words);
// "'FILE' is too large: no memory for its series".
std::string TooLargeForMemory(const std::string& subject);

// What the request says of every result before anything is read (set,
// origins, cover, what is shown), and the fit's notes and, without a fit, its
// error and status: the parts of a count that pictures and volumes share.
void DescribeCountResult(const CountRequest& request, CountResult& result);
void NoteCountFit(CountResult& result, const FrontEndWords& words);

// The fit of a counted result again, for `set` over `fitSizes` (empty: every
// counted size up to the picture's shorter side, or a volume's shortest), by
// the selection and the counts the count itself fits with (FitSelection,
// CoverCount), narrowed to the automatic range with `autoFitSizes`
// (ApplyAutoFitRange): the result's
// set, selection, points, fit, fit notes and, without a fit, its error and
// status are replaced.
void RefitCountResult(CountResult& result, FitSet set, const std::vector<int32_t>& fitSizes,
                      const FrontEndWords& words, bool autoFitSizes = false);
