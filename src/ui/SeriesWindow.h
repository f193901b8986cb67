// The Series window: the counts collected for the current picture as a table
// and as a log-log plot with the fitted dimension, "Count all sizes" in the
// background, and export of the table (CSV) and the plot (SVG, PNG).
#pragma once

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QWidget>

#include "plot/LogLogPlot.h"
#include "ui/CountSeries.h"
#include "ui/Dialogs.h"
#include "ui/SeriesCount.h"

class TForm1;

// The rows of a series for a table view: N and the four counter texts.
class TSeriesTableModel : public QAbstractTableModel {
public:
    explicit TSeriesTableModel(const TCountSeries& series, QObject* parent = nullptr)
        : QAbstractTableModel(parent), Series(series) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The series changed: the view reads it afresh.
    void Reset();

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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<PlotSeries> Shown;
    PlotOptions ShownOptions;
};

class TSeriesWindow : public QWidget {
public:
    // `form` owns the series and the picture and must outlive this window.
    TSeriesWindow(TForm1& form, IDialogs& dialogs);
    ~TSeriesWindow() override;

    // The form's series or its current size changed.
    void SeriesChanged();
    // A new picture is about to be loaded: a count of the old one stops here.
    void StopCounting();
    bool Counting() const { return Counter.Running(); }

    // What the plot shows and the files hold, for the export handlers.
    std::vector<PlotSeries> PlotData() const;
    PlotOptions PlotSettings() const;

    QTableView* Table = nullptr;
    TSeriesTableModel* Model = nullptr;
    TPlotView* Plot = nullptr;
    QLabel* DimensionLabel = nullptr;  // "D = 1.8928 ± 0.0123"
    QLabel* R2Label = nullptr;         // "R² = 0.9987"
    QLabel* WhiteDimensionLabel = nullptr; // the same for White + BW
    QCheckBox* WhiteCheck = nullptr;   // "&White + BW"
    QLineEdit* SizesEdit = nullptr;    // the sizes to count, empty for 2-100
    QPushButton* CountButton = nullptr; // "&Count all sizes"
    QPushButton* CancelButton = nullptr; // "C&ancel"
    QProgressBar* Progress = nullptr;
    QPushButton* CsvButton = nullptr;  // "Export &CSV…"
    QPushButton* SvgButton = nullptr;  // "Export &SVG…"
    QPushButton* PngButton = nullptr;  // "Export &PNG…"

    // Handlers.
    void CountButtonClick();
    void CancelButtonClick();
    void CsvButtonClick();
    void SvgButtonClick();
    void PngButtonClick();

private:
    void Counted(int32_t size, const BoxSums& sums, int done, int total);
    void CountFinished(bool cancelled, const QString& error);
    void UpdateControls();

    // Counts from the worker arrive faster than a table and a plot can be
    // redrawn: the view follows them at most every kUpdateMs.
    static constexpr int kUpdateMs = 100;
    QTimer PendingUpdate;

    TForm1& Form;
    IDialogs& Dialogs;
    TSeriesCount Counter;
};
