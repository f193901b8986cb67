/*
 * Works out the spectrum of the current picture over the ticked sizes, draws it and exports it. A
 * change marks the result stale, and Recompute then runs at once or from showEvent, depending on
 * whether the pane is visible. Recompute puts a spectrum in Shown or a reason in the status label,
 * then brings the view and the export buttons into line. The bit plane outlives a recompute and is
 * dropped when the document announces a load, so changing ticks does not build it again.
 */
#include "ui/MultifractalPane.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "analysis/FitSelection.h"
#include "analysis/QList.h"
#include "count/MultifractalFormat.h"
#include "platform/Error.h"
#include "ui/ErrorBox.h"

namespace {

// The colours of the log-log plot's series of the same set.
const QColor kBlackSetColor(0x1f, 0x5f, 0xbf);
const QColor kWhiteSetColor(0x2e, 0x8b, 0x57);

} // namespace

void TSpectrumView::SetSpectra(std::vector<SpectrumSeries> spectra) {
    Shown = std::move(spectra);
    update();
}

void TSpectrumView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    DrawSpectrumPanels(p, QRectF(rect()), Shown);
}

TSpectrumPane::TSpectrumPane(TPictureDocument& document, IDialogs& dialogs, QWidget* parent)
    : QWidget(parent), Document(document), Dialogs(dialogs) {
    setObjectName(QStringLiteral("SpectrumPane"));
    View = new TSpectrumView(this);
    View->setObjectName(QStringLiteral("SpectrumView"));
    View->setAccessibleName(QStringLiteral("Multifractal spectrum"));
    View->setMinimumSize(240, 140);
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName(QStringLiteral("SpectrumStatus"));
    StatusLabel->setWordWrap(true);
    const auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    CsvButton = button("SpectrumCsvButton", QStringLiteral("Spectrum &data (CSV)\u2026"));
    SvgButton = button("SpectrumSvgButton", QStringLiteral("Spectrum SV&G\u2026"));
    PngButton = button("SpectrumPngButton", QStringLiteral("Spectrum P&NG\u2026"));

    auto* exports = new QHBoxLayout;
    exports->addWidget(StatusLabel, 1);
    exports->addWidget(CsvButton);
    exports->addWidget(SvgButton);
    exports->addWidget(PngButton);
    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(0, 0, 0, 0);
    all->addWidget(View, 1);
    all->addLayout(exports);

    // The pane is the connection's context object, so the connection ends with the pane and the
    // captured pointer is not used after that.
    const auto bind = [this](QPushButton* sender, void (TSpectrumPane::*handler)()) {
        connect(sender, &QPushButton::clicked, this,
                [this, handler] { Guarded(Dialogs, this, [this, handler] { (this->*handler)(); }); });
    };
    bind(CsvButton, &TSpectrumPane::CsvButtonClick);
    bind(SvgButton, &TSpectrumPane::SvgButtonClick);
    bind(PngButton, &TSpectrumPane::PngButtonClick);
    // A load that fails sends aboutToLoad without pictureChanged, so the first signal has to drop
    // the plane by itself. The second drops it again in case a recompute in between built one from
    // pixels that have since been replaced.
    connect(&Document, &TPictureDocument::aboutToLoad, this, [this] { Plane.reset(); });
    connect(&Document, &TPictureDocument::pictureChanged, this, [this] { Plane.reset(); });
    // Gives the label, the description and the buttons their first state. It also clears Stale, so
    // the first show repeats the work only if a change came in between.
    Recompute();
}

void TSpectrumPane::SeriesChanged(bool white) {
    White = white;
    // Set before the visibility test, so that any number of changes to a hidden pane cost one
    // recompute when it is shown.
    Stale = true;
    if (isVisible()) {
        Recompute();
    }
}

void TSpectrumPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (Stale) {
        Recompute();
    }
}

void TSpectrumPane::Recompute() {
    Stale = false;
    // Emptied before anything can fail, so that an old spectrum cannot be exported after a failed
    // recompute.
    Shown.reset();
    const std::vector<int32_t> sizes = Document.Series().FitSizes();
    const QString set = White ? QStringLiteral("White + BW") : QStringLiteral("B + BW");
    if (!Document.HasPicture()) {
        StatusLabel->setText(QStringLiteral("Load a picture and count its sizes"));
    } else {
        // Built on first need and then kept; the sizes and the set are passed to SpectrumOf
        // separately, so changing them leaves the plane valid.
        if (!Plane) {
            Plane = MakeBitPlane(Document.Picture(), WhiteRule{});
        }
        try {
            Shown = SpectrumOf(*Plane, sizes, ParseQList(kDefaultQList), OriginChoice{}, White);
            StatusLabel->setText(
                QStringLiteral("%1 spectrum, q from -10 to 10, over the sizes in the fit: %2")
                    .arg(White ? QStringLiteral("White") : QStringLiteral("Black"),
                         QString::fromStdString(SizeListText(Shown->sizes))));
        } catch (const QuimbrelError& e) {
            // A Value error becomes the reason in the label; any other kind goes on to the caller.
            if (e.Kind() != ErrorKind::Value) {
                throw;
            }
            StatusLabel->setText(QStringLiteral("No spectrum of %1: %2")
                                     .arg(set, QString::fromStdString(e.what())));
        }
    }
    View->SetSpectra(PanelData());
    View->setAccessibleDescription(StatusLabel->text());
    for (QPushButton* b : {CsvButton, SvgButton, PngButton}) {
        b->setEnabled(Shown.has_value());
    }
}

std::vector<SpectrumSeries> TSpectrumPane::PanelData() const {
    // The empty list makes Recompute wipe the old panels from the view.
    if (!Shown) {
        return {};
    }
    return {{White ? QStringLiteral("White") : QStringLiteral("Black"), *Shown,
             White ? kWhiteSetColor : kBlackSetColor}};
}

void TSpectrumPane::CsvButtonClick() {
    const std::optional<QString> name = Dialogs.SaveExport(this, ExportKind::Csv);
    // Shown is tested after the dialog returns, because a modal dialog runs its own event loop and
    // a recompute during it can leave no spectrum.
    if (name && Shown) {
        CountResult result;
        result.spectrum = Shown;
        // Header and rows get the same flag, so that their columns agree.
        const std::string csv = SpectrumCsvHeader(false) + SpectrumCsvRows(result, false);
        WriteWholeFile(*name, QByteArray(csv.data(), static_cast<qsizetype>(csv.size())));
    }
}

void TSpectrumPane::SvgButtonClick() {
    const std::optional<QString> name = Dialogs.SaveExport(this, ExportKind::Svg);
    if (name && Shown) {
        WriteWholeFile(*name, SpectrumPanelsSvg(PanelData()));
    }
}

void TSpectrumPane::PngButtonClick() {
    const std::optional<QString> name = Dialogs.SaveExport(this, ExportKind::Png);
    if (name && Shown) {
        WriteWholeFile(*name, SpectrumPanelsPng(PanelData()));
    }
}
