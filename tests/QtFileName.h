// A file name as Qt holds it, in the file system's bytes, for the calls that
// take names as bytes.
#pragma once

#include <QFile>
#include <QString>
#include <string>

inline std::string LocalFileName(const QString& fileName) {
    return QFile::encodeName(fileName).toStdString();
}
