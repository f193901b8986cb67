#include "PictureSource.h"

#include <QFile>
#include <QString>

#include "CountOptions.h"
#include "PictureFile.h"

void LoadPictureFile(const std::string& fileName, WhiteRule rule, BitPlane& plane) {
    const QString name = QFile::decodeName(QByteArray::fromStdString(fileName));
    TFastBMP picture;
    LoadPicture(name, picture);
    plane = MakeBitPlane(picture, rule);
}

std::string DisplayFileName(const std::string& fileName) {
    return QFile::decodeName(QByteArray::fromStdString(fileName)).toStdString();
}

std::vector<int32_t> ParseSizeText(const std::string& text) {
    return ParseSizeList(QString::fromStdString(text));
}
