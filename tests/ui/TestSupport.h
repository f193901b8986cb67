// Shared by the window tests: scripted dialogs, hand-written bitmap files and
// pixel access.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QString>

#include "bitmap/FastBMP.h"
#include "ui/Dialogs.h"

// Dialogs that give scripted answers and record what they were asked.
class FakeDialogs : public IDialogs {
public:
    struct Error {
        QString title;
        QString message;
    };

    std::deque<std::optional<QString>> openAnswers;
    std::deque<std::optional<QString>> saveAnswers;
    std::deque<std::optional<int32_t>> colorAnswers;
    std::deque<std::optional<QString>> exportAnswers;

    int openCalls = 0;
    int saveCalls = 0;
    std::vector<ExportKind> exportKinds; // what each export dialog was asked for
    std::vector<int32_t> colorInitials; // the colour each colour dialog opened on
    std::vector<Error> errors;
    int unexpectedCalls = 0; // a dialog ran with no answer scripted

    std::optional<QString> OpenPicture(QWidget*) override {
        ++openCalls;
        return Next(openAnswers);
    }
    std::optional<QString> SaveFile(QWidget*) override {
        ++saveCalls;
        return Next(saveAnswers);
    }
    std::optional<QString> SaveExport(QWidget*, ExportKind kind) override {
        exportKinds.push_back(kind);
        return Next(exportAnswers);
    }
    std::optional<int32_t> ChooseColor(QWidget*, int32_t initial) override {
        colorInitials.push_back(initial);
        return Next(colorAnswers);
    }
    void ShowError(QWidget*, const QString& title, const QString& message) override {
        errors.push_back({title, message});
    }

private:
    template <class T> std::optional<T> Next(std::deque<std::optional<T>>& answers) {
        if (answers.empty()) {
            ++unexpectedCalls;
            return std::nullopt;
        }
        const bool given = answers.front().has_value();
        T value = given ? *answers.front() : T{};
        answers.pop_front();
        return given ? std::optional<T>(std::move(value)) : std::nullopt;
    }
};

// A picture as a function of the pixel position, colours as QRgb.
struct Picture {
    int width = 0;
    int height = 0;
    std::function<QRgb(int x, int y)> pixel;
};

inline void PutLe(QByteArray& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// An uncompressed 24-bit bottom-up bitmap file with the plain 54-byte header,
// written here by hand so that the fixtures do not depend on our own writer.
inline bool WriteBmp24(const QString& path, const Picture& picture) {
    const uint32_t stride = ((static_cast<uint32_t>(picture.width) * 24 + 31) / 32) * 4;
    const uint32_t imageSize = stride * static_cast<uint32_t>(picture.height);
    QByteArray out;
    out.append("BM");
    PutLe(out, 54 + imageSize, 4); // bfSize
    PutLe(out, 0, 4);              // bfReserved1, bfReserved2
    PutLe(out, 54, 4);             // bfOffBits
    PutLe(out, 40, 4);             // biSize
    PutLe(out, static_cast<uint32_t>(picture.width), 4);
    PutLe(out, static_cast<uint32_t>(picture.height), 4); // positive: bottom-up rows
    PutLe(out, 1, 2);                                     // biPlanes
    PutLe(out, 24, 2);                                    // biBitCount
    PutLe(out, 0, 4);                                     // biCompression = BI_RGB
    PutLe(out, imageSize, 4);                             // biSizeImage
    PutLe(out, 2835, 4);                                  // biXPelsPerMeter
    PutLe(out, 2835, 4);                                  // biYPelsPerMeter
    PutLe(out, 0, 4);                                     // biClrUsed
    PutLe(out, 0, 4);                                     // biClrImportant
    for (int y = picture.height - 1; y >= 0; --y) {
        const qsizetype rowStart = out.size();
        for (int x = 0; x < picture.width; ++x) {
            const QRgb c = picture.pixel(x, y);
            out.append(static_cast<char>(qBlue(c)));
            out.append(static_cast<char>(qGreen(c)));
            out.append(static_cast<char>(qRed(c)));
        }
        while (out.size() - rowStart < static_cast<qsizetype>(stride)) {
            out.append('\0');
        }
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}

inline QRgb PixelOf(const TFastBMP& bmp, int x, int y) {
    const uint8_t* p = bmp.Rows[y] + 3 * x;
    return qRgb(p[2], p[1], p[0]);
}

// The pixel bytes of a buffer, filler included.
inline QByteArray BytesOf(const TFastBMP& bmp) {
    if (bmp.Bits == nullptr) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(bmp.Bits), bmp.ImageSize);
}
