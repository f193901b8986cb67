// The desktop program: the main window, the hidden About window, the event loop.
#include <exception>

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include "ui/About.h"
#include "ui/Application.h"
#include "ui/ErrorBox.h"
#include "ui/QtDialogs.h"
#include "ui/Unit1.h"

namespace {

// The sample pictures: installed under <prefix>/share/quimbrel/samples beside
// <prefix>/bin, or in the source tree this program was built from.
QString SamplesFolder() {
    const QString dataDir = QStringLiteral(QUIMBREL_INSTALL_DATADIR);
    const QString installed = QDir::isAbsolutePath(dataDir)
                                  ? dataDir
                                  : QDir(QCoreApplication::applicationDirPath())
                                        .absoluteFilePath(QStringLiteral("../") + dataDir);
    const QString candidates[] = {
        installed + QStringLiteral("/quimbrel/samples"),
        QStringLiteral(QUIMBREL_SOURCE_SAMPLES),
    };
    for (const QString& folder : candidates) {
        if (QFileInfo(folder).isDir()) {
            return QDir::cleanPath(folder);
        }
    }
    return {};
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    SetUpApplication();

    TQtDialogs dialogs(SamplesFolder());
    try {
        TForm1 form1(dialogs);
        TForm12 form12(dialogs);
        form1.SetAboutWindow(&form12);
        form1.show();
        return QApplication::exec();
    } catch (const std::exception& e) {
        // The windows could not be made (out of memory): say so and stop.
        ReportFailure(dialogs, nullptr, QString::fromUtf8(e.what()));
        return 1;
    }
}
