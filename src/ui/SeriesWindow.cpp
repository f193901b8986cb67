#include "ui/SeriesWindow.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/ErrorBox.h"
#include "ui/Fonts.h"
#include "ui/Unit1.h"

namespace {

const QColor kBlackSetColor(0x1f, 0x5f, 0xbf);
const QColor kWhiteSetColor(0x2e, 0x8b, 0x57);

const char* const kColumns[] = {"N", "Black", "BlackWhite", "White", "B + BW"};

} // namespace

// --- TSeriesTableModel ---

int TSeriesTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(Series.Rows().size());
}

int TSeriesTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(std::size(kColumns));
}

QVariant TSeriesTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) {
        return {};
    }
    const SeriesRow& r = Series.Rows()[static_cast<size_t>(index.row())];
    const std::string separator = QLocale::system().decimalPoint().toStdString();
    switch (index.column()) {
    case 0:
        return QString::number(r.size);
    case 1:
        return QString::fromStdString(FormatCounter(r.sums.Black, separator));
    case 2:
        return QString::fromStdString(FormatCounter(r.sums.BlackWhite, separator));
    case 3:
        return QString::fromStdString(FormatCounter(r.sums.White, separator));
    default:
        return QString::fromStdString(FormatCounter(r.sums.BPlusBW, separator));
    }
}

QVariant TSeriesTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Vertical) {
        return QString::number(section + 1);
    }
    return section >= 0 && section < columnCount() ? QString::fromLatin1(kColumns[section])
                                                   : QVariant();
}

void TSeriesTableModel::Reset() {
    beginResetModel();
    endResetModel();
}

// --- TPlotView ---

void TPlotView::SetPlot(std::vector<PlotSeries> series, PlotOptions options) {
    Shown = std::move(series);
    ShownOptions = std::move(options);
    update();
}

void TPlotView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    DrawLogLogPlot(p, QRectF(rect()), Shown, ShownOptions);
}

// --- TSeriesWindow ---

TSeriesWindow::TSeriesWindow(TForm1& form, IDialogs& dialogs)
    : QWidget(nullptr, Qt::Window), Form(form), Dialogs(dialogs) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Series"));
    setFont(DefaultFont());
    setAttribute(Qt::WA_QuitOnClose, false);

    Table = new QTableView(this);
    Table->setObjectName(QStringLiteral("Table"));
    Table->setAccessibleName(QStringLiteral("Series table"));
    Model = new TSeriesTableModel(Form.Series, this);
    Table->setModel(Model);
    Table->verticalHeader()->hide();
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    Table->verticalHeader()->setDefaultSectionSize(Table->fontMetrics().height() + 6);
    Table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    Table->setMinimumWidth(360);

    Plot = new TPlotView(this);
    Plot->setObjectName(QStringLiteral("Plot"));
    Plot->setAccessibleName(QStringLiteral("Log-log plot"));
    Plot->setMinimumSize(520, 340);

    DimensionLabel = new QLabel(this);
    DimensionLabel->setObjectName(QStringLiteral("DimensionLabel"));
    DimensionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    R2Label = new QLabel(this);
    R2Label->setObjectName(QStringLiteral("R2Label"));
    WhiteDimensionLabel = new QLabel(this);
    WhiteDimensionLabel->setObjectName(QStringLiteral("WhiteDimensionLabel"));
    WhiteCheck = new QCheckBox(QStringLiteral("&White + BW"), this);
    WhiteCheck->setObjectName(QStringLiteral("WhiteCheck"));

    SizesEdit = new QLineEdit(this);
    SizesEdit->setObjectName(QStringLiteral("SizesEdit"));
    SizesEdit->setPlaceholderText(QStringLiteral("2-100"));
    SizesEdit->setAccessibleName(QStringLiteral("Sizes to count"));
    SizesEdit->setToolTip(QStringLiteral("Grid sizes, e.g. 2-100, 3,9,27 or 2-64:2"));
    auto* sizesLabel = new QLabel(QStringLiteral("Si&zes:"), this);
    sizesLabel->setBuddy(SizesEdit);
    CountButton = new QPushButton(QStringLiteral("&Count all sizes"), this);
    CountButton->setObjectName(QStringLiteral("CountButton"));
    CancelButton = new QPushButton(QStringLiteral("C&ancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    Progress = new QProgressBar(this);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setAccessibleName(QStringLiteral("Counting progress"));
    Progress->setRange(0, 1);
    Progress->setValue(0);
    CsvButton = new QPushButton(QStringLiteral("Export &CSV\u2026"), this);
    CsvButton->setObjectName(QStringLiteral("CsvButton"));
    SvgButton = new QPushButton(QStringLiteral("Export &SVG\u2026"), this);
    SvgButton->setObjectName(QStringLiteral("SvgButton"));
    PngButton = new QPushButton(QStringLiteral("Export &PNG\u2026"), this);
    PngButton->setObjectName(QStringLiteral("PngButton"));

    auto* fit = new QHBoxLayout;
    fit->addWidget(DimensionLabel);
    fit->addSpacing(16);
    fit->addWidget(R2Label);
    fit->addSpacing(16);
    fit->addWidget(WhiteCheck);
    fit->addWidget(WhiteDimensionLabel);
    fit->addStretch();
    auto* count = new QHBoxLayout;
    count->addWidget(sizesLabel);
    count->addWidget(SizesEdit, 1);
    count->addWidget(CountButton);
    count->addWidget(Progress, 1);
    count->addWidget(CancelButton);
    auto* exports = new QHBoxLayout;
    exports->addStretch();
    exports->addWidget(CsvButton);
    exports->addWidget(SvgButton);
    exports->addWidget(PngButton);
    auto* right = new QVBoxLayout;
    right->addWidget(Plot, 1);
    right->addLayout(fit);
    auto* top = new QHBoxLayout;
    top->addWidget(Table);
    top->addLayout(right, 1);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top, 1);
    all->addLayout(count);
    all->addLayout(exports);

    const auto bind = [this](QAbstractButton* sender, void (TSeriesWindow::*handler)()) {
        connect(sender, &QAbstractButton::clicked, this,
                [this, handler] { Guarded(Dialogs, this, [this, handler] { (this->*handler)(); }); });
    };
    bind(CountButton, &TSeriesWindow::CountButtonClick);
    bind(CancelButton, &TSeriesWindow::CancelButtonClick);
    bind(CsvButton, &TSeriesWindow::CsvButtonClick);
    bind(SvgButton, &TSeriesWindow::SvgButtonClick);
    bind(PngButton, &TSeriesWindow::PngButtonClick);
    connect(WhiteCheck, &QCheckBox::toggled, this, [this] { SeriesChanged(); });
    connect(SizesEdit, &QLineEdit::returnPressed, CountButton, &QPushButton::click);

    PendingUpdate.setSingleShot(true);
    PendingUpdate.setInterval(kUpdateMs);
    connect(&PendingUpdate, &QTimer::timeout, this, [this] { SeriesChanged(); });

    Counter.OnCounted = [this](int32_t size, const BoxSums& sums, int done, int total) {
        Counted(size, sums, done, total);
    };
    Counter.OnFinished = [this](bool cancelled, const QString& error) {
        CountFinished(cancelled, error);
    };
    SeriesChanged();
}

TSeriesWindow::~TSeriesWindow() {
    Counter.Stop();
}

std::vector<PlotSeries> TSeriesWindow::PlotData() const {
    const TCountSeries& series = Form.Series;
    std::vector<PlotSeries> plot;
    plot.push_back({QStringLiteral("B + BW"), series.Points(SeriesSet::BlackPlusBW),
                    series.Fit(SeriesSet::BlackPlusBW), kBlackSetColor});
    if (WhiteCheck->isChecked()) {
        plot.push_back({QStringLiteral("White + BW"), series.Points(SeriesSet::WhitePlusBW),
                        series.Fit(SeriesSet::WhitePlusBW), kWhiteSetColor});
    }
    return plot;
}

PlotOptions TSeriesWindow::PlotSettings() const {
    PlotOptions options;
    options.countName = WhiteCheck->isChecked() ? QStringLiteral("count") : QStringLiteral("B + BW");
    options.highlight = Form.Series.Current();
    return options;
}

void TSeriesWindow::SeriesChanged() {
    PendingUpdate.stop();
    Model->Reset();
    const std::vector<PlotSeries> shown = PlotData();
    const std::optional<DimensionFit>& fit = shown.front().fit;
    DimensionLabel->setText(fit ? DimensionText(fit)
                                : QStringLiteral("D: count at least two grid sizes"));
    R2Label->setText(R2Text(fit));
    if (shown.size() > 1) {
        const QString white = DimensionText(shown[1].fit);
        WhiteDimensionLabel->setText(white.isEmpty() ? QString()
                                                     : white + QStringLiteral(", ") +
                                                           R2Text(shown[1].fit));
    } else {
        WhiteDimensionLabel->clear();
    }
    Plot->SetPlot(shown, PlotSettings());
    Plot->setAccessibleDescription(DimensionLabel->text());
    UpdateControls();
}

void TSeriesWindow::UpdateControls() {
    const bool picture = Form.LoadedImage->Width > 0 && Form.LoadedImage->Height > 0;
    const bool counting = Counter.Running();
    CountButton->setEnabled(picture && !counting);
    SizesEdit->setEnabled(!counting);
    CancelButton->setEnabled(counting);
    const bool rows = !Form.Series.Rows().empty();
    CsvButton->setEnabled(rows);
    SvgButton->setEnabled(rows);
    PngButton->setEnabled(rows);
}

void TSeriesWindow::StopCounting() {
    Counter.Stop();
    PendingUpdate.stop();
    Progress->setRange(0, 1);
    Progress->setValue(0);
    UpdateControls();
}

void TSeriesWindow::CountButtonClick() {
    const std::vector<int32_t> sizes = ParseSeriesSizes(SizesEdit->text().toStdString());
    Progress->setRange(0, static_cast<int>(sizes.size()));
    Progress->setValue(0);
    Counter.Start(*Form.LoadedImage, sizes);
    UpdateControls();
}

void TSeriesWindow::CancelButtonClick() {
    Counter.Cancel();
}

void TSeriesWindow::Counted(int32_t size, const BoxSums& sums, int done, int total) {
    Form.Series.Record(size, sums);
    Progress->setRange(0, total);
    Progress->setValue(done);
    if (!PendingUpdate.isActive()) {
        PendingUpdate.start();
    }
}

void TSeriesWindow::CountFinished(bool, const QString& error) {
    SeriesChanged();
    if (!error.isEmpty()) {
        ReportFailure(Dialogs, this, error);
    }
}

void TSeriesWindow::CsvButtonClick() {
    const std::optional<QString> name = Dialogs.SaveExport(this, ExportKind::Csv);
    if (name) {
        const std::string csv = Form.Series.Csv();
        WriteWholeFile(*name, QByteArray(csv.data(), static_cast<qsizetype>(csv.size())));
    }
}

void TSeriesWindow::SvgButtonClick() {
    const std::optional<QString> name = Dialogs.SaveExport(this, ExportKind::Svg);
    if (name) {
        WriteWholeFile(*name, LogLogPlotSvg(PlotData(), PlotSettings()));
    }
}

void TSeriesWindow::PngButtonClick() {
    const std::optional<QString> name = Dialogs.SaveExport(this, ExportKind::Png);
    if (name) {
        WriteWholeFile(*name, LogLogPlotPng(PlotData(), PlotSettings()));
    }
}
