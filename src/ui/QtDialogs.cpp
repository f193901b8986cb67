#include "ui/QtDialogs.h"

#include <exception>
#include <utility>

#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

#include "bitmap/FastBMP.h"
#include "ui/Controls.h"

namespace {

// A file dialog whose chosen name must lie in an existing folder. The name
// itself need not exist.
class TFileDialog : public QFileDialog {
public:
    TFileDialog(QWidget* parent, const QString& folder, const QString& filter)
        : QFileDialog(parent, QString(), folder, filter) {
        setOption(QFileDialog::DontUseNativeDialog, true);
        setFileMode(QFileDialog::AnyFile);
        setSizeGripEnabled(true);
    }

    void accept() override {
        const QStringList files = selectedFiles();
        if (!files.isEmpty()) {
            const QFileInfo info(files.first());
            if (!info.isDir() && !info.absoluteDir().exists()) {
                QMessageBox::warning(this, windowTitle(),
                                     tr("The folder %1 does not exist.")
                                         .arg(QDir::toNativeSeparators(info.absolutePath())));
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
        Picture->clear();
        if (path.isEmpty() || !QFileInfo(path).isFile()) {
            Caption->setText(tr("(None)"));
            return;
        }
        try {
            TFastBMP bmp;
            bmp.LoadBmpFile(QFile::encodeName(path).toStdString());
            const QImage image = ImageFromSurface(gdi::Surface(bmp.MemDC));
            if (!image.isNull()) {
                QImage shown = image;
                if (image.width() > kSide - 4 || image.height() > kSide - 4) {
                    shown = image.scaled(kSide - 4, kSide - 4, Qt::KeepAspectRatio,
                                         Qt::SmoothTransformation);
                }
                Picture->setPixmap(QPixmap::fromImage(shown));
            }
            Caption->setText(QStringLiteral("%1 x %2").arg(bmp.Width).arg(bmp.Height));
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
    auto* preview = new TPicturePreview(&dialog);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    }
    // The list's highlight moves with clicks and arrow keys, and with a typed name.
    QObject::connect(&dialog, &QFileDialog::currentChanged, preview,
                     [preview](const QString& path) { preview->Show(path); });
    if (auto* nameEdit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        QObject::connect(nameEdit, &QLineEdit::textChanged, preview,
                         [preview, &dialog](const QString& name) {
                             if (!name.isEmpty()) {
                                 preview->Show(dialog.directory().absoluteFilePath(name));
                             }
                         });
    }
    std::optional<QString> name = dialog.Run();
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
    };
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
    if (!color.isValid()) {
        return std::nullopt;
    }
    return ValueFromColor(color);
}

void TQtDialogs::ShowError(QWidget* parent, const QString& title, const QString& message) {
    QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok, parent);
    box.exec();
}
