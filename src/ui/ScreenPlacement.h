// Where the windows open on a screen: plain rectangle arithmetic on the
// screen's available area (logical pixels), frames included.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// The main window's frame: at `wanted` when the whole frame fits there; else
// moved the least distance that brings it inside `available`; where it is
// larger than `available`, at its top-left corner, cut to its size.
QRect PlaceMainWindow(const QRect& available, QPoint wanted, QSize frame);

// The Series window's frame: beside `main` (right, then left), then below
// or above it, where `preferred` (or at least `minimum`) fits inside
// `available`; failing that, over the part of `main` clear of `keepClear`
// (its counters): left of it, then above it; failing everything, at the
// available area's top-left corner. The size is `preferred`, cut to the room.
QRect PlaceBeside(const QRect& available, const QRect& main, const QRect& keepClear,
                  QSize preferred, QSize minimum);
