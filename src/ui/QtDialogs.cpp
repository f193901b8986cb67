/*
 * Answers the application's questions with modal Qt dialogs. The three file questions share one
 * dialog class that keeps the user in the dialog while the name's folder is missing. Opening adds
 * a preview that follows both the highlighted file and the typed name; it feeds the decoder's rows
 * into a sink that averages them, so memory for the preview grows with the small picture and not
 * the large one. Open, save and export each remember their own folder, which moves only when a
 * name is accepted.
 */
#include "ui/QtDialogs.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QVBoxLayout>

#include "bitmap/BmpDecode.h"
#include "ui/Controls.h"

namespace {

// A file dialog whose chosen name must lie in an existing folder. The name
// itself need not exist.
class TFileDialog : public QFileDialog {
public:
    TFileDialog(QWidget* parent, const QString& folder, const QString& filter)
        : QFileDialog(parent, QString(), folder, filter) {
        // The preview depends on this: Qt's own dialog has a grid layout to extend and a name
        // field to watch, which a native dialog does not offer.
        setOption(QFileDialog::DontUseNativeDialog, true);
        setFileMode(QFileDialog::AnyFile);
        setSizeGripEnabled(true);
    }

    void accept() override {
        const QStringList files = selectedFiles();
        if (!files.isEmpty()) {
            const QFileInfo info(files.first());
            // A name that is itself a folder skips the check and goes to QFileDialog::accept,
            // which in AnyFile mode enters the folder and does not close the dialog.
            if (!info.isDir() && !info.absoluteDir().exists()) {
                QMessageBox::warning(this, windowTitle(),
                                     tr("The folder %1 does not exist.")
                                         .arg(QDir::toNativeSeparators(info.absolutePath())));
                // Leaving without the base accept keeps the dialog open, so the name can be
                // corrected.
                return;
            }
        }
        QFileDialog::accept();
    }

    std::optional<QString> Run() {
        if (exec() != QDialog::Accepted || selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        return selectedFiles().first();
    }
};

// A picture shrunk as it is decoded, to fit a square of `side` pixels: each
// preview pixel is the average of the picture's pixels it covers, so that the
// picture itself is never held.
class TPreviewSink final : public IRowSink {
public:
    explicit TPreviewSink(int side) : Side(side) {}

    void Begin(int32_t width, int32_t height) override {
        W = width;
        H = height;
        const int32_t longer = std::max(width, height);
        // The longer side becomes Side and the other follows in proportion; a picture that already
        // fits keeps its size. With Side 176, 1760 x 880 becomes 176 x 88, while 5000 x 10 would
        // give a height of 0, which is raised to 1. The product is taken in 64 bits because width
        // times Side can exceed 32.
        PW = longer <= Side ? width : std::max(1, static_cast<int>(int64_t{width} * Side / longer));
        PH = longer <= Side ? height
                            : std::max(1, static_cast<int>(int64_t{height} * Side / longer));
        Column.resize(static_cast<size_t>(width));
        for (int32_t x = 0; x < width; ++x) {
            // Worked out once per column, so the pixel loop needs no division. From width 1760 to
            // 176, columns 0 to 9 go to 0 and column 1759 goes to 175; as x stays below width, the
            // result stays below PW.
            Column[static_cast<size_t>(x)] = static_cast<int>(int64_t{x} * PW / width);
        }
        // Four 64-bit totals per preview pixel, all starting at zero; 32 bits would be full after
        // some 16.8 million pixels of value 255.
        Sums.assign(static_cast<size_t>(PW) * static_cast<size_t>(PH) * 4, 0);
    }

    void Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) override {
        for (int32_t i = 0; i < count; ++i) {
            // The target row comes from y + i alone and the totals only add up, so blocks of rows
            // may arrive in any order.
            const auto j = static_cast<size_t>(int64_t{y + i} * PH / H);
            uint64_t* row = Sums.data() + j * static_cast<size_t>(PW) * 4;
            // Each row starts from the stride, not from where the last one ended, since a row may
            // be longer than its three bytes per pixel.
            const uint8_t* p = pixels + static_cast<size_t>(i) * stride;
            for (int32_t x = 0; x < W; ++x, p += 3) {
                uint64_t* cell = row + static_cast<size_t>(Column[static_cast<size_t>(x)]) * 4;
                cell[0] += p[0];
                cell[1] += p[1];
                cell[2] += p[2];
                ++cell[3];
            }
        }
    }

    QImage Finish() const {
        QImage image(PW, PH, QImage::Format_RGB32);
        for (int j = 0; j < PH; ++j) {
            const uint64_t* cell =
                Sums.data() + static_cast<size_t>(j) * static_cast<size_t>(PW) * 4;
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(j));
            for (int x = 0; x < PW; ++x, cell += 4) {
                // A cell that received no pixels divides by 1 and comes out black. Adding n / 2
                // rounds to the nearest value: a sum of 23 over 4 pixels gives 25 / 4 = 6, where
                // plain division would give 5.
                const uint64_t n = std::max<uint64_t>(cell[3], 1);
                out[x] = qRgb(static_cast<int>((cell[2] + n / 2) / n),
                              static_cast<int>((cell[1] + n / 2) / n),
                              static_cast<int>((cell[0] + n / 2) / n));
            }
        }
        return image;
    }

private:
    int Side;
    int32_t W = 0;
    int32_t H = 0;
    int PW = 0;
    int PH = 0;
    std::vector<int> Column;    // preview column of each picture column
    std::vector<uint64_t> Sums; // blue, green, red, count per preview pixel
};

// The preview pane beside the file list: the highlighted bitmap as our own
// reader reads it, with its size, or why it cannot be read.
class TPicturePreview : public QWidget {
public:
    explicit TPicturePreview(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("picturePreview"));
        Picture = new QLabel(this);
        Picture->setObjectName(QStringLiteral("previewPicture"));
        Picture->setAlignment(Qt::AlignCenter);
        Picture->setFixedSize(kSide, kSide);
        Picture->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        Caption = new QLabel(this);
        Caption->setObjectName(QStringLiteral("previewCaption"));
        Caption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        Caption->setWordWrap(true);
        Caption->setFixedWidth(kSide);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(Picture);
        column->addWidget(Caption);
        column->addStretch();
        Show(QString());
    }

    void Show(const QString& path) {
        // Cleared before anything can fail, so that a reason in the caption never stands under the
        // previous file's picture.
        Picture->clear();
        if (path.isEmpty() || !QFileInfo(path).isFile()) {
            Caption->setText(tr("(None)"));
            return;
        }
        try {
            // The header first: a picture the load would refuse costs no more
            // than reading it. Every other one is shrunk as it is decoded.
            const auto decoder =
                BmpDecoder::OpenFile(QFile::encodeName(path).toStdString(), kDefaultMaxPixels,
                                     BmpAlpha::Ignore);
            const BmpHeader& h = decoder->Header();
            const QString size = QStringLiteral("%1 x %2").arg(h.width).arg(h.height);
            // The sink gets 176 of the label's 180 pixels, which leaves room for the frame.
            TPreviewSink sink(kSide - 4);
            decoder->Decode(sink);
            Picture->setPixmap(QPixmap::fromImage(sink.Finish()));
            // Set only after the decode has succeeded; a failure halfway puts its reason here
            // instead.
            Caption->setText(size);
        } catch (const std::exception& e) {
            Caption->setText(QString::fromUtf8(e.what()));
        }
    }

private:
    static constexpr int kSide = 180;
    QLabel* Picture = nullptr;
    QLabel* Caption = nullptr;
};

QString FolderOf(const QString& file) {
    return QFileInfo(file).absolutePath();
}

} // namespace

TQtDialogs::TQtDialogs(QString pictureFolder) : OpenFolder(std::move(pictureFolder)) {}

std::optional<QString> TQtDialogs::OpenPicture(QWidget* parent) {
    TFileDialog dialog(parent, OpenFolder, QStringLiteral("Bitmaps (*.bmp)"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The dialog owns the preview as its child, so both go when this function returns, and the
    // lambdas below may hold plain pointers and references to them.
    auto* preview = new TPicturePreview(&dialog);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        // columnCount() is one past the last column, so the preview gets a new column on the
        // right, over the full height.
        grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    }
    // The list's highlight moves with clicks and arrow keys, and with a typed name.
    QObject::connect(&dialog, &QFileDialog::currentChanged, preview,
                     [preview](const QString& path) { preview->Show(path); });
    if (auto* nameEdit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        QObject::connect(nameEdit, &QLineEdit::textChanged, preview,
                         [preview, &dialog](const QString& name) {
                             // An emptied field leaves the last preview in place. A relative name
                             // is looked up in the folder the dialog shows, an absolute one is
                             // taken as it is, and a half-typed name that is no file yet shows
                             // "(None)".
                             if (!name.isEmpty()) {
                                 preview->Show(dialog.directory().absoluteFilePath(name));
                             }
                         });
    }
    std::optional<QString> name = dialog.Run();
    // Cancelling leaves the remembered folder as it was.
    if (name) {
        OpenFolder = FolderOf(*name);
    }
    return name;
}

std::optional<QString> TQtDialogs::SaveFile(QWidget* parent) {
    TFileDialog dialog(parent, SaveFolder, QStringLiteral("Bmp (*.bmp)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QString()); // the name is used as typed
    std::optional<QString> name = dialog.Run();
    if (name) {
        SaveFolder = FolderOf(*name);
    }
    return name;
}

std::optional<QString> TQtDialogs::SaveExport(QWidget* parent, ExportKind kind) {
    const struct {
        const char* title;
        const char* filter;
        const char* suffix;
    } kinds[] = {
        {"Export table", "CSV (*.csv)", "csv"},
        {"Export plot", "SVG (*.svg)", "svg"},
        {"Export plot", "PNG (*.png)", "png"},
        {"Export worksheet", "PDF (*.pdf)", "pdf"},
    };
    // The enum's value is the index, so the table must keep the order of ExportKind, from Csv at 0
    // to Pdf at 3, and a new kind needs its own entry here.
    const auto& k = kinds[static_cast<int>(kind)];
    TFileDialog dialog(parent, ExportFolder, QString::fromLatin1(k.filter));
    dialog.setWindowTitle(QString::fromLatin1(k.title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QString::fromLatin1(k.suffix));
    std::optional<QString> name = dialog.Run();
    if (name) {
        ExportFolder = FolderOf(*name);
    }
    return name;
}

std::optional<int32_t> TQtDialogs::ChooseColor(QWidget* parent, int32_t initial) {
    const QColor color = QColorDialog::getColor(ColorFromValue(initial), parent);
    // getColor returns an invalid colour when the chooser is cancelled.
    if (!color.isValid()) {
        return std::nullopt;
    }
    return ValueFromColor(color);
}

void TQtDialogs::ShowError(QWidget* parent, const QString& title, const QString& message) {
    QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok, parent);
    // Blocks until the box is closed, so the code that reported the failure goes on only after the
    // user has answered.
    box.exec();
}
