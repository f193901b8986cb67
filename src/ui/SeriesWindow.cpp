/*
 * Shows the document's series as a table, a log-log plot and a fit, and lets the user edit, play,
 * count and export it. The document owns the rows: the handlers ask it for a change, and its
 * seriesChanged signal leads back to SeriesChanged(), which rebuilds the table, plot, labels and
 * button states from it. Counted sizes come from the worker through Counted(), gather in Arrived
 * and are recorded in batches by a timer. The count reads the document's picture by reference, so
 * it is stopped before another is loaded and before the window goes.
 */
#include "ui/SeriesWindow.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/AutoRange.h"
#include "ui/ErrorBox.h"
#include "ui/Fonts.h"
#include "ui/Unit1.h"
#include "ui/Worksheet.h"

namespace {

const QColor kBlackSetColor(0x1f, 0x5f, 0xbf);
const QColor kWhiteSetColor(0x2e, 0x8b, 0x57);
const QColor kComparisonColor(0x99, 0x99, 0x99);
const QColor kLeftOutColor(0x80, 0x80, 0x80);

// In the order of the cases in TSeriesTableModel::data(). columnCount() follows this array, so a
// name added here without a case there would show the B + BW count.
const char* const kColumns[] = {"N", "Black", "BlackWhite", "White", "B + BW"};

QString Separator() {
    return QLocale::system().decimalPoint();
}

// Empty for a row the fit takes. A reason stored with the row comes first; without one, the
// cleared tick is the reason.
QString LeftOutText(const SeriesRow& r) {
    if (r.inFit) {
        return {};
    }
    return r.leftOut.empty() ? QStringLiteral("Left out of the fit: its \"in fit\" tick is cleared")
                             : QString::fromStdString(r.leftOut);
}

} // namespace

// Fixed notation, except for positive values that would round to zero. 0.00002 gives 2.0000E-05,
// or 2,0000E-05 with a comma as separator, while 0 itself and values from 0.00005 up stay in the
// counters' form.
QString SeriesCountText(double value, const QString& separator) {
    const QString fixed = QString::fromStdString(FormatCounter(value, separator.toStdString()));
    if (value > 0 && value < 0.00005) {
        // The counters' four decimals would read 0: the digits that tell it from 0.
        return QString::number(value, 'E', 4).replace(u'.', separator);
    }
    return fixed;
}

// --- TSeriesTableModel ---

int TSeriesTableModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows, so a valid parent reports none.
    return parent.isValid() ? 0 : static_cast<int>(Series.Rows().size());
}

int TSeriesTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(std::size(kColumns));
}

QVariant TSeriesTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const SeriesRow& r = Series.Rows()[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    // An invalid variant means no check box, so only the size column gets one.
    case Qt::CheckStateRole:
        return index.column() == 0 ? QVariant(r.inFit ? Qt::Checked : Qt::Unchecked) : QVariant();
    case Qt::ForegroundRole:
        return r.inFit ? QVariant() : QVariant(kLeftOutColor);
    case Qt::ToolTipRole: {
        const QString why = LeftOutText(r);
        return why.isEmpty() ? QVariant() : QVariant(why);
    }
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        break;
    default:
        return {};
    }
    switch (index.column()) {
    case 0:
        return QString::number(r.size);
    case 1:
        return SeriesCountText(r.sums.Black, Separator());
    case 2:
        return SeriesCountText(r.sums.BlackWhite, Separator());
    case 3:
        return SeriesCountText(r.sums.White, Separator());
    default:
        return SeriesCountText(r.sums.BPlusBW, Separator());
    }
}

// Changes nothing itself: the tick goes to OnTick with the grid size, not the row number, and the
// table is reread when the document reports the change. Without a handler the edit is refused. A
// partly checked state counts as cleared.
bool TSeriesTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole ||
        index.row() >= rowCount() || !OnTick) {
        return false;
    }
    // Copied before the call, since OnTick may change the rows it was read from.
    const int32_t size = Series.Rows()[static_cast<size_t>(index.row())].size;
    OnTick(size, value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags TSeriesTableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == 0) {
        f |= Qt::ItemIsUserCheckable;
    }
    return f;
}

QVariant TSeriesTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::ToolTipRole && section == 0) {
        return QStringLiteral("The grid size; ticked when the fit takes it");
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Vertical) {
        return QString::number(section + 1);
    }
    return section >= 0 && section < columnCount() ? QString::fromLatin1(kColumns[section])
                                                   : QVariant();
}

// The model keeps no copy of the rows, so a reset is enough to make the views read them again. It
// also clears the table's selection, which SeriesChanged() then restores.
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

// Uses the same rectangle, series and options as paintEvent(), so the position matches what is on
// screen; mousePressEvent() does the same for clicks.
std::optional<QPointF> TPlotView::PointPosition(int32_t size) const {
    return LogLogPlotPointPosition(QRectF(rect()), Shown, ShownOptions, size);
}

void TPlotView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && OnPointClicked) {
        if (const std::optional<int32_t> size =
                LogLogPlotPointAt(QRectF(rect()), Shown, ShownOptions, event->position())) {
            OnPointClicked(*size);
            return;
        }
    }
    // A click that hits no point, or one with another button, gets the default treatment.
    QWidget::mousePressEvent(event);
}

// --- TSeriesWindow ---

TSeriesWindow::TSeriesWindow(TPictureDocument& document, IDialogs& dialogs)
    : QWidget(nullptr, Qt::Window), Document(document), Dialogs(dialogs) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Series"));
    setFont(DefaultFont());
    // This window must not keep the program running once the main window is closed.
    setAttribute(Qt::WA_QuitOnClose, false);

    // The controls come first, because CreateLayout() and ConnectHandlers() use their pointers.
    CreateControls();
    // Everything scrolls when the window is made smaller than the controls need.
    auto* scroller = new QScrollArea(this);
    scroller->setObjectName(QStringLiteral("SeriesScroller"));
    scroller->setAccessibleName(QStringLiteral("Series window contents"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setWidget(CreateLayout());
    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(0, 0, 0, 0);
    all->addWidget(scroller);
    setMinimumSize(kMinimumSize);
    resize(900, 560);
    ConnectHandlers();
    // The document may hold a series already, and its signal reports only later changes, so the
    // first fill is done by hand.
    SeriesChanged();
}

// The worker reads the document's picture and its reports call into this window, so it has to end
// before the members are destroyed.
TSeriesWindow::~TSeriesWindow() {
    Counter.Stop();
}

void TSeriesWindow::CreateControls() {
    const auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    Table = new QTableView(this);
    Table->setObjectName(QStringLiteral("Table"));
    Table->setAccessibleName(QStringLiteral("Series table"));
    Model = new TSeriesTableModel(Document.Series(), this);
    Table->setModel(Model);
    Table->verticalHeader()->hide();
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // This bars text editors only; the check boxes in the first column can still be toggled.
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setContextMenuPolicy(Qt::CustomContextMenu);
    // Lets eventFilter() see the Delete key before the table does.
    Table->installEventFilter(this);
    // Every column as wide as the longest text it can hold, so nothing is cut.
    const QFontMetrics fm = Table->fontMetrics();
    // Room for the check box, on top of the longest 32-bit size, 2147483647.
    const int tick = Table->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 8;
    Table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Table->setColumnWidth(0, tick + fm.horizontalAdvance(QStringLiteral("2147483647")) + 12);
    // The wider of the longest fixed counter and the longest form with an exponent, which
    // SeriesCountText() uses for tiny values; three exponent digits are the most a normal double
    // needs.
    const int count = std::max(LongestCounterWidth(fm, Separator()),
                               fm.horizontalAdvance(QStringLiteral("9.9999E-308")));
    for (int c = 1; c < Model->columnCount(); ++c) {
        Table->setColumnWidth(
            c, std::max(count, fm.horizontalAdvance(QString::fromLatin1(kColumns[c]))) + 12);
    }
    Table->verticalHeader()->setDefaultSectionSize(fm.height() + 6);
    Table->setMinimumSize(200, 120);

    Plot = new TPlotView(this);
    Plot->setObjectName(QStringLiteral("Plot"));
    Plot->setAccessibleName(QStringLiteral("Log-log plot"));
    Plot->setMinimumSize(240, 160);
    Plot->setToolTip(QStringLiteral("Click a point to show its grid size"));
    Views = new QTabWidget(this);
    Views->setObjectName(QStringLiteral("Views"));
    Spectrum = new TSpectrumPane(Document, Dialogs, this);
    Views->addTab(Plot, QStringLiteral("Log-log p&lot"));
    Views->addTab(Spectrum, QStringLiteral("Spectr&um"));

    DimensionLabel = new QLabel(this);
    DimensionLabel->setObjectName(QStringLiteral("DimensionLabel"));
    DimensionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    R2Label = new QLabel(this);
    R2Label->setObjectName(QStringLiteral("R2Label"));
    WhiteDimensionLabel = new QLabel(this);
    WhiteDimensionLabel->setObjectName(QStringLiteral("WhiteDimensionLabel"));
    WhiteCheck = new QCheckBox(QStringLiteral("&White + BW"), this);
    WhiteCheck->setObjectName(QStringLiteral("WhiteCheck"));

    AutoRangeButton = button("AutoRangeButton", QStringLiteral("Auto &range"));
    AutoRangeButton->setToolTip(
        QStringLiteral("Tick the run of at least 4 sizes whose fit is straightest"));
    RemoveButton = button("RemoveButton", QStringLiteral("Re&move"));
    RemoveButton->setToolTip(QStringLiteral("Remove the selected rows (Delete)"));
    ClearButton = button("ClearButton", QStringLiteral("Cl&ear series"));
    KeepButton = button("KeepButton", QStringLiteral("&Keep for comparison"));
    KeepButton->setToolTip(
        QStringLiteral("Keep this series on the plot, grey, when another picture is loaded"));
    PlayButton = button("PlayButton", QStringLiteral("Pla&y"));
    PlayButton->setAccessibleName(QStringLiteral("Play"));
    PlayButton->setToolTip(QStringLiteral("Step through the series' sizes"));
    PaceBox = new QDoubleSpinBox(this);
    PaceBox->setObjectName(QStringLiteral("PaceBox"));
    PaceBox->setAccessibleName(QStringLiteral("Seconds per size"));
    PaceBox->setRange(0.1, 10);
    PaceBox->setSingleStep(0.1);
    PaceBox->setDecimals(1);
    PaceBox->setValue(1.0);
    PaceBox->setSuffix(QStringLiteral(" s"));

    SizesEdit = new QLineEdit(this);
    SizesEdit->setObjectName(QStringLiteral("SizesEdit"));
    SizesEdit->setPlaceholderText(QStringLiteral("2-100"));
    SizesEdit->setAccessibleName(QStringLiteral("Sizes to count"));
    SizesEdit->setToolTip(QStringLiteral("Grid sizes, e.g. 2-100, 3,9,27 or 2-64:2"));
    CountButton = button("CountButton", QStringLiteral("&Count all sizes"));
    CancelButton = button("CancelButton", QStringLiteral("C&ancel"));
    Progress = new QProgressBar(this);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setAccessibleName(QStringLiteral("Counting progress"));
    // The idle state is 0 of 1. A range of 0 to 0 would make Qt show a moving busy bar instead.
    Progress->setRange(0, 1);
    Progress->setValue(0);
    CsvButton = button("CsvButton", QStringLiteral("Export C&SV\u2026"));
    SvgButton = button("SvgButton", QStringLiteral("Export S&VG\u2026"));
    PngButton = button("PngButton", QStringLiteral("Export &PNG\u2026"));
    WorksheetButton = button("WorksheetButton", QStringLiteral("Export w&orksheet\u2026"));
    WorksheetButton->setToolTip(QStringLiteral("One PDF page: the picture, the table, the plot "
                                               "and the fit"));
}

// Returns a widget without a parent; the scroll area takes ownership of it in setWidget(). The
// controls were created as children of the window and move to this widget when their layouts are
// attached to it.
QWidget* TSeriesWindow::CreateLayout() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("SeriesContent"));
    content->setAccessibleName(QStringLiteral("Series"));
    auto* sizesLabel = new QLabel(QStringLiteral("Si&zes:"), content);
    // The buddy takes the focus when the label's shortcut is pressed, since a line edit has no
    // caption of its own.
    sizesLabel->setBuddy(SizesEdit);
    auto* paceLabel = new QLabel(QStringLiteral("&Interval:"), content);
    paceLabel->setBuddy(PaceBox);

    auto* fit = new QHBoxLayout;
    fit->addWidget(DimensionLabel);
    fit->addSpacing(16);
    fit->addWidget(R2Label);
    fit->addSpacing(16);
    fit->addWidget(WhiteCheck);
    fit->addWidget(WhiteDimensionLabel);
    fit->addStretch();
    auto* edit = new QHBoxLayout;
    edit->addWidget(AutoRangeButton);
    edit->addWidget(RemoveButton);
    edit->addWidget(ClearButton);
    edit->addWidget(KeepButton);
    edit->addStretch();
    edit->addWidget(paceLabel);
    edit->addWidget(PaceBox);
    edit->addWidget(PlayButton);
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
    exports->addWidget(WorksheetButton);
    auto* right = new QVBoxLayout;
    right->addWidget(Views, 1);
    right->addLayout(fit);
    auto* top = new QHBoxLayout;
    // The table shows every count column where the window is wide enough.
    top->addWidget(Table, 2);
    top->addLayout(right, 3);
    auto* all = new QVBoxLayout(content);
    all->addLayout(top, 1);
    all->addLayout(edit);
    all->addLayout(count);
    all->addLayout(exports);
    return content;
}

void TSeriesWindow::ConnectHandlers() {
    // Clicks go through Guarded() with the dialogs, because handlers can throw, as
    // AutoRangeButtonClick() does, and an exception must not travel through Qt's event loop.
    const auto bind = [this](QAbstractButton* sender, void (TSeriesWindow::*handler)()) {
        connect(sender, &QAbstractButton::clicked, this,
                [this, handler] { Guarded(Dialogs, this, [this, handler] { (this->*handler)(); }); });
    };
    bind(CountButton, &TSeriesWindow::CountButtonClick);
    bind(CancelButton, &TSeriesWindow::CancelButtonClick);
    bind(CsvButton, &TSeriesWindow::CsvButtonClick);
    bind(SvgButton, &TSeriesWindow::SvgButtonClick);
    bind(PngButton, &TSeriesWindow::PngButtonClick);
    bind(WorksheetButton, &TSeriesWindow::WorksheetButtonClick);
    bind(AutoRangeButton, &TSeriesWindow::AutoRangeButtonClick);
    bind(RemoveButton, &TSeriesWindow::RemoveButtonClick);
    bind(ClearButton, &TSeriesWindow::ClearButtonClick);
    bind(KeepButton, &TSeriesWindow::KeepButtonClick);
    bind(PlayButton, &TSeriesWindow::PlayButtonClick);
    // The tick decides whether the second set is plotted and labelled, so the whole view is
    // rebuilt although the series is the same.
    connect(WhiteCheck, &QCheckBox::toggled, this, [this] { SeriesChanged(); });
    // click() does nothing on a disabled button, so Return cannot start a count while CountButton
    // is off.
    connect(SizesEdit, &QLineEdit::returnPressed, CountButton, &QPushButton::click);

    Model->OnTick = [this](int32_t size, bool inFit) { Document.SetInFit(size, inFit); };
    // The selection model was made by setModel(); giving the table another model later would
    // replace it and lose this connection.
    connect(Table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { RowSelected(); });
    connect(Table, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        QAction* remove = menu.addAction(QStringLiteral("Remove"));
        remove->setEnabled(Table->selectionModel()->hasSelection());
        QAction* clear = menu.addAction(QStringLiteral("Clear series"));
        clear->setEnabled(!Document.Series().Rows().empty());
        // A menu closed without a choice returns null, which matches neither action.
        const QAction* chosen = menu.exec(Table->viewport()->mapToGlobal(at));
        if (chosen == remove) {
            RemoveButtonClick();
        } else if (chosen == clear) {
            ClearButtonClick();
        }
    });
    Plot->OnPointClicked = [this](int32_t size) { Document.RequestSize(size); };

    // One shot per batch: Counted() starts the timer, and the sizes that arrive until it fires are
    // recorded together, so the table and plot are not rebuilt for every size.
    PendingUpdate.setSingleShot(true);
    PendingUpdate.setInterval(kUpdateMs);
    connect(&PendingUpdate, &QTimer::timeout, this, [this] {
        std::vector<SeriesRow> rows;
        // The swap leaves Arrived empty before the document is told, so no row is recorded twice.
        rows.swap(Arrived);
        Document.RecordAll(rows);
    });
    connect(&PlayTimer, &QTimer::timeout, this, [this] { PlayStep(); });

    // Both run directly inside the document's signal: the worker has ended when the emit returns,
    // and the picture it was reading may then be replaced.
    connect(&Document, &TPictureDocument::aboutToLoad, this, [this] {
        StopPlaying();
        StopCounting();
    });
    connect(&Document, &TPictureDocument::seriesChanged, this, [this] { SeriesChanged(); });

    Counter.OnCounted = [this](int32_t size, const BoxSums& sums, int done, int total) {
        Counted(size, sums, done, total);
    };
    Counter.OnFinished = [this](bool cancelled, const QString& error) {
        CountFinished(cancelled, error);
    };
}

// Delete on the table acts as the Remove button. Returning true keeps the key from the table
// itself.
bool TSeriesWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Table && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        Guarded(Dialogs, this, [this] { RemoveButtonClick(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

QString TSeriesWindow::PictureName() const {
    return QFileInfo(Document.FileName()).fileName();
}

// The order matters: B + BW is always first and White + BW, when ticked, is second, and
// SeriesChanged() reads the fits by these places. The kept series goes last.
std::vector<PlotSeries> TSeriesWindow::PlotData() const {
    const TCountSeries& series = Document.Series();
    std::vector<PlotSeries> plot;
    plot.push_back({QStringLiteral("B + BW"), series.Points(SeriesSet::BlackPlusBW),
                    series.Fit(SeriesSet::BlackPlusBW), kBlackSetColor,
                    series.OutsidePoints(SeriesSet::BlackPlusBW)});
    if (WhiteCheck->isChecked()) {
        plot.push_back({QStringLiteral("White + BW"), series.Points(SeriesSet::WhitePlusBW),
                        series.Fit(SeriesSet::WhitePlusBW), kWhiteSetColor,
                        series.OutsidePoints(SeriesSet::WhitePlusBW)});
    }
    if (Kept) {
        plot.push_back(*Kept);
    }
    return plot;
}

// The axis is named for its set while only one is shown, and just "count" when there are two. The
// title stays unset here; the exports add it.
PlotOptions TSeriesWindow::PlotSettings() const {
    PlotOptions options;
    options.countName = WhiteCheck->isChecked() ? QStringLiteral("count") : QStringLiteral("B + BW");
    options.highlight = Document.Series().Current();
    options.sizeAxis = true;
    return options;
}

// The order counts: the reset drops the selection, SelectCurrentRow() sets it again, and
// UpdateControls() comes last because the Remove button depends on it.
void TSeriesWindow::SeriesChanged() {
    Model->Reset();
    SelectCurrentRow();
    const std::vector<PlotSeries> shown = PlotData();
    // Refers into `shown`, so that vector must outlive it unchanged.
    const std::optional<DimensionFit>& fit = shown.front().fit;
    DimensionLabel->setText(fit ? DimensionText(fit)
                                : QStringLiteral("D: count at least two grid sizes"));
    R2Label->setText(R2Text(fit));
    if (WhiteCheck->isChecked()) {
        // Index 1 is the White + BW set, present because the box is ticked.
        const QString white = DimensionText(shown[1].fit);
        WhiteDimensionLabel->setText(white.isEmpty() ? QString()
                                                     : white + QStringLiteral(", ") +
                                                           R2Text(shown[1].fit));
    } else {
        WhiteDimensionLabel->clear();
    }
    Plot->SetPlot(shown, PlotSettings());
    Plot->setAccessibleDescription(DimensionLabel->text());
    Spectrum->SeriesChanged(WhiteCheck->isChecked());
    UpdateControls();
}

void TSeriesWindow::SelectCurrentRow() {
    // The row of the size the main window shows, without asking for it again.
    const QSignalBlocker quiet(Table->selectionModel());
    Table->clearSelection();
    const std::optional<int32_t> current = Document.Series().Current();
    const std::vector<SeriesRow>& rows = Document.Series().Rows();
    for (size_t i = 0; current && i < rows.size(); ++i) {
        if (rows[i].size == *current) {
            const QModelIndex at = Model->index(static_cast<int>(i), 0);
            Table->selectionModel()->setCurrentIndex(
                at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            Table->scrollTo(at);
        }
    }
    // The blocked signals are also the ones the view repaints by, so it is told to repaint here.
    Table->viewport()->update();
}

// Several rows can be selected for removal; only a single one is taken as a wish to see that size.
void TSeriesWindow::RowSelected() {
    const QModelIndexList rows = Table->selectionModel()->selectedRows();
    UpdateControls();
    if (rows.size() != 1) {
        return;
    }
    const int32_t size = Document.Series().Rows()[static_cast<size_t>(rows.front().row())].size;
    // True as well when there is no current size. When the row is the one already shown, nothing
    // is requested.
    if (Document.Series().Current() != size) {
        Document.RequestSize(size);
    }
}

// Derives the button states from the document, the counter and the selection, so it has to run
// after a change to one of them.
void TSeriesWindow::UpdateControls() {
    const bool picture = Document.HasPicture();
    const bool counting = Counter.Running();
    CountButton->setEnabled(picture && !counting);
    SizesEdit->setEnabled(!counting);
    CancelButton->setEnabled(counting);
    const bool rows = !Document.Series().Rows().empty();
    CsvButton->setEnabled(rows);
    SvgButton->setEnabled(rows);
    PngButton->setEnabled(rows);
    WorksheetButton->setEnabled(rows);
    AutoRangeButton->setEnabled(rows);
    ClearButton->setEnabled(rows);
    RemoveButton->setEnabled(Table->selectionModel()->hasSelection());
    KeepButton->setEnabled(rows);
    // While playing, the button reads Stop and stays usable even if the rows have gone.
    PlayButton->setEnabled(picture && (rows || Playing()));
}

// The counter is stopped first, so that no report can refill Arrived after it is cleared. Sizes
// counted but not yet recorded are dropped here, unlike after Cancel, so that they cannot end up
// in the series of another picture.
void TSeriesWindow::StopCounting() {
    Counter.Stop();
    PendingUpdate.stop();
    Arrived.clear();
    Progress->setRange(0, 1);
    Progress->setValue(0);
    UpdateControls();
}

void TSeriesWindow::CountButtonClick() {
    const std::vector<int32_t> sizes = ParseSeriesSizes(SizesEdit->text().toStdString());
    // Set before the start; reports are queued, so the first Counted() can come only after this
    // handler has returned.
    Progress->setRange(0, static_cast<int>(sizes.size()));
    Progress->setValue(0);
    // The picture is passed by reference and not copied; the aboutToLoad handler and the
    // destructor keep it valid for the worker.
    Counter.Start(Document.Picture(), sizes);
    UpdateControls();
}

// Does not wait. The worker finishes the size in hand, and CountFinished() then records what has
// arrived.
void TSeriesWindow::CancelButtonClick() {
    Counter.Cancel();
}

void TSeriesWindow::Counted(int32_t size, const BoxSums& sums, int done, int total) {
    Arrived.push_back({size, sums});
    Progress->setRange(0, total);
    Progress->setValue(done);
    // A running timer is left alone. Restarting it at each report would push the update back again
    // and again, and sizes arriving quickly would not show until the end.
    if (!PendingUpdate.isActive()) {
        PendingUpdate.start();
    }
}

// Records the last batch without waiting for the timer. A cancelled count keeps its sizes, so the
// flag makes no difference, and a failed one has its rows recorded before the error is shown.
void TSeriesWindow::CountFinished(bool, const QString& error) {
    PendingUpdate.stop();
    std::vector<SeriesRow> rows;
    rows.swap(Arrived);
    Document.RecordAll(rows);
    if (!error.isEmpty()) {
        ReportFailure(Dialogs, this, error);
    }
}

// Searches the B + BW set even when White + BW is shown too. If no run qualifies, it throws before
// a tick is changed.
void TSeriesWindow::AutoRangeButtonClick() {
    const SeriesSet set = SeriesSet::BlackPlusBW;
    const std::optional<std::vector<bool>> ticks = AutoRangeTicks(Document.Series(), set);
    if (!ticks) {
        throw QuimbrelError(ErrorKind::Value,
                            "Auto range needs at least " + std::to_string(kMinAutoRangeSizes) +
                                " consecutive sizes with a count above 0 within the picture");
    }
    Document.SetTicks(*ticks);
}

// The sizes are gathered first and removed in one call, since row numbers would shift after a
// removal.
void TSeriesWindow::RemoveButtonClick() {
    std::vector<int32_t> sizes;
    for (const QModelIndex& at : Table->selectionModel()->selectedRows()) {
        sizes.push_back(Document.Series().Rows()[static_cast<size_t>(at.row())].size);
    }
    Document.Remove(sizes);
}

// Playing would go on requesting sizes that are no longer in the series. A count in progress is
// not stopped here.
void TSeriesWindow::ClearButtonClick() {
    StopPlaying();
    Document.ClearSeries();
}

void TSeriesWindow::KeepButtonClick() {
    const TCountSeries& series = Document.Series();
    const std::optional<DimensionFit> fit = series.Fit(SeriesSet::BlackPlusBW);
    QString label = PictureName();
    if (fit) {
        // arg() works on this suffix alone, so a percent sign in the file name is not taken for a
        // placeholder. A value of 1.58496 is written as D = 1.5850.
        label += QStringLiteral(", D = %1").arg(fit->value, 0, 'f', 4);
    }
    // A copy, independent of later changes to the series; keeping again replaces it. The last
    // member, the points outside the fit, is left empty, so only the fitted points are kept.
    Kept = PlotSeries{label, series.Points(SeriesSet::BlackPlusBW), fit, kComparisonColor, {}};
    // The document has not changed and sends no signal, so the plot is refreshed directly.
    SeriesChanged();
}

void TSeriesWindow::PlayButtonClick() {
    if (Playing()) {
        StopPlaying();
        return;
    }
    // The sizes are copied at the start, so rows added or removed while playing do not shift the
    // steps.
    PlayList.clear();
    for (const SeriesRow& r : Document.Series().Rows()) {
        PlayList.push_back(r.size);
    }
    PlayNext = 0;
    if (PlayList.empty()) {
        return;
    }
    // The box allows 0.1 to 10 seconds, which gives 100 to 10000 ms. Rounding keeps a product just
    // below a whole number from losing a millisecond.
    PlayTimer.start(static_cast<int>(std::lround(PaceBox->value() * 1000)));
    PlayButton->setText(QStringLiteral("S&top"));
    PlayButton->setAccessibleName(QStringLiteral("Stop"));
    // The first size is shown at once. This comes after the button is relabelled, because with a
    // single size PlayStep() stops straight away and sets the label back to Play.
    PlayStep();
}

void TSeriesWindow::PlayStep() {
    if (PlayNext >= PlayList.size()) {
        StopPlaying();
        return;
    }
    const int32_t size = PlayList[PlayNext++];
    Document.RequestSize(size);
    // Stops with the last size and not one interval later: three sizes at 1 s are requested at 0,
    // 1 and 2 s, and the button changes back at 2 s.
    if (PlayNext >= PlayList.size()) {
        StopPlaying();
    }
}

// Also called when nothing is playing, as on Clear or before a load; it then only sets the idle
// label and the button states again.
void TSeriesWindow::StopPlaying() {
    PlayTimer.stop();
    PlayButton->setText(QStringLiteral("Pla&y"));
    PlayButton->setAccessibleName(QStringLiteral("Play"));
    UpdateControls();
}

// Like the other exports, does nothing when the dialog gives no name. The text is built after the
// dialog, from the series as it is then.
void TSeriesWindow::CsvButtonClick() {
    const std::optional<QString> name = Dialogs.SaveExport(this, ExportKind::Csv);
    if (name) {
        const std::string csv = Document.Series().Csv();
        WriteWholeFile(*name, QByteArray(csv.data(), static_cast<qsizetype>(csv.size())));
    }
}

void TSeriesWindow::SvgButtonClick() {
    const std::optional<QString> name = Dialogs.SaveExport(this, ExportKind::Svg);
    if (name) {
        // The window's own settings with the file name added as title, so the exported plot says
        // which picture it belongs to.
        PlotOptions options = PlotSettings();
        options.title = PictureName();
        WriteWholeFile(*name, LogLogPlotSvg(PlotData(), options));
    }
}

void TSeriesWindow::PngButtonClick() {
    const std::optional<QString> name = Dialogs.SaveExport(this, ExportKind::Png);
    if (name) {
        // Built as for the SVG, so both formats show the same sets, highlight and title.
        PlotOptions options = PlotSettings();
        options.title = PictureName();
        WriteWholeFile(*name, LogLogPlotPng(PlotData(), options));
    }
}

void TSeriesWindow::WorksheetButtonClick() {
    const std::optional<QString> name = Dialogs.SaveExport(this, ExportKind::Pdf);
    if (!name) {
        return;
    }
    WorksheetContent sheet;
    sheet.fileName = PictureName();
    // The size of the document's picture, not of the image below, which is made for a box of 900
    // by 600.
    sheet.width = Document.Picture().Width;
    sheet.height = Document.Picture().Height;
    sheet.date = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::LongFormat);
    sheet.version = QStringLiteral(QUIMBREL_VERSION);
    // Without a painted picture the image member keeps its default.
    if (const TFastBMP* painted = Document.PaintedPicture()) {
        sheet.picture = PictureImage(*painted, QSize(900, 600));
    }
    sheet.current = Document.Series().Current();
    sheet.rows = Document.Series().Rows();
    // The sheet has one main fit, and the White + BW tick chooses its set; the plot data still
    // holds both sets when it is ticked.
    sheet.set = WhiteCheck->isChecked() ? SeriesSet::WhitePlusBW : SeriesSet::BlackPlusBW;
    sheet.fit = Document.Series().Fit(sheet.set);
    sheet.plot = PlotData();
    sheet.options = PlotSettings();
    sheet.options.title = sheet.fileName;
    sheet.comparison = Kept;
    // The spectrum goes on the sheet only when its tab is the one in front.
    if (Views->currentWidget() == Spectrum) {
        sheet.spectrum = Spectrum->PanelData();
    }
    WriteWholeFile(*name, WorksheetPdf(sheet));
}
