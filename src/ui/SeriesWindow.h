// The Series window: the counts collected for the current picture as a table
// and as a log-log plot with the fitted dimension; the rows the fit takes
// (ticks, "Auto range"), removal, stepping through the sizes ("Play"), one
// series kept for comparison, "Count all sizes" in the background, and export
// of the table (CSV), the plot (SVG, PNG) and a one-page worksheet (PDF).
#pragma once

#include <functional>
#include <optional>

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QWidget>

#include "plot/LogLogPlot.h"
#include "ui/CountSeries.h"
#include "ui/Dialogs.h"
#include "ui/PictureDocument.h"
#include "ui/SeriesCount.h"
#include "ui/MultifractalPane.h"

// A count as the table writes it: as the counters write it, but a count above
// 0 that would read 0.0000 in scientific form, so that it is told from 0.
QString SeriesCountText(double value, const QString& separator);

// The rows of a series for a table view: N (with the "in fit" tick) and the
// four counter texts. Rows out of the fit are grey; their tooltip says why.
class TSeriesTableModel : public QAbstractTableModel {
public:
    explicit TSeriesTableModel(const TCountSeries& series, QObject* parent = nullptr)
        : QAbstractTableModel(parent), Series(series) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The series changed: the view reads it afresh.
    void Reset();

    // A tick was set or cleared in the view.
    std::function<void(int32_t size, bool inFit)> OnTick;

private:
    const TCountSeries& Series;
};

// The plot on the screen, drawn by the same renderer as the exported files.
class TPlotView : public QWidget {
public:
    explicit TPlotView(QWidget* parent) : QWidget(parent) {}
    void SetPlot(std::vector<PlotSeries> series, PlotOptions options);
    const std::vector<PlotSeries>& Series() const { return Shown; }
    const PlotOptions& Options() const { return ShownOptions; }
    // Where the point of `size` is drawn now, if it is.
    std::optional<QPointF> PointPosition(int32_t size) const;

    // A point was clicked.
    std::function<void(int32_t size)> OnPointClicked;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::vector<PlotSeries> Shown;
    PlotOptions ShownOptions;
};

class TSeriesWindow : public QWidget {
public:
    // `document` must outlive this window.
    TSeriesWindow(TPictureDocument& document, IDialogs& dialogs);
    ~TSeriesWindow() override;

    bool Counting() const { return Counter.Running(); }
    bool Playing() const { return PlayTimer.isActive(); }

    // What the plot shows and the files hold, for the export handlers.
    std::vector<PlotSeries> PlotData() const;
    PlotOptions PlotSettings() const;

    // The series kept for comparison, if one is.
    const std::optional<PlotSeries>& Comparison() const { return Kept; }

    QTableView* Table = nullptr;
    TSeriesTableModel* Model = nullptr;
    TPlotView* Plot = nullptr;
    // The log-log plot and the spectrum (f(alpha), D(q)) as two tabs.
    QTabWidget* Views = nullptr;
    TSpectrumPane* Spectrum = nullptr;
    QLabel* DimensionLabel = nullptr;  // "D = 1.8928 ± 0.0123"
    QLabel* R2Label = nullptr;         // "R² = 0.9987"
    QLabel* WhiteDimensionLabel = nullptr; // the same for White + BW
    QCheckBox* WhiteCheck = nullptr;   // "&White + BW"
    QPushButton* AutoRangeButton = nullptr; // "Auto &range"
    QPushButton* RemoveButton = nullptr;    // "Re&move"
    QPushButton* ClearButton = nullptr;     // "Cl&ear series"
    QPushButton* KeepButton = nullptr;      // "&Keep for comparison"
    QPushButton* PlayButton = nullptr;      // "Pla&y" / "S&top"
    QDoubleSpinBox* PaceBox = nullptr;      // seconds per size
    QLineEdit* SizesEdit = nullptr;    // the sizes to count, empty for 2-100
    QPushButton* CountButton = nullptr; // "&Count all sizes"
    QPushButton* CancelButton = nullptr; // "C&ancel"
    QProgressBar* Progress = nullptr;
    QPushButton* CsvButton = nullptr;  // "Export C&SV…"
    QPushButton* SvgButton = nullptr;  // "Export S&VG…"
    QPushButton* PngButton = nullptr;  // "Export &PNG…"
    QPushButton* WorksheetButton = nullptr; // "Export w&orksheet…"

    // Handlers.
    void CountButtonClick();
    void CancelButtonClick();
    void CsvButtonClick();
    void SvgButtonClick();
    void PngButtonClick();
    void WorksheetButtonClick();
    void AutoRangeButtonClick();
    void RemoveButtonClick(); // the selected rows
    void ClearButtonClick();
    void KeepButtonClick();
    void PlayButtonClick(); // play, or stop playing

    // The smallest the window may be made.
    static constexpr QSize kMinimumSize{520, 340};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    QWidget* CreateLayout();
    void ConnectHandlers();
    void SeriesChanged();
    void StopCounting();
    void Counted(int32_t size, const BoxSums& sums, int done, int total);
    void CountFinished(bool cancelled, const QString& error);
    void UpdateControls();
    void SelectCurrentRow();
    void RowSelected();
    void PlayStep();
    void StopPlaying();
    QString PictureName() const;

    // Counts from the worker arrive faster than a table and a plot can be
    // redrawn: they are collected and enter the series at most every kUpdateMs.
    static constexpr int kUpdateMs = 100;
    QTimer PendingUpdate;
    std::vector<SeriesRow> Arrived;

    QTimer PlayTimer;
    std::vector<int32_t> PlayList;
    size_t PlayNext = 0;

    std::optional<PlotSeries> Kept;

    TPictureDocument& Document;
    IDialogs& Dialogs;
    TSeriesCount Counter;
};
