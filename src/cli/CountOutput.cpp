#include "CountOutput.h"

#include <QJsonArray>
#include <QStringList>
#include <algorithm>
#include <array>

#include "analysis/CounterText.h"

namespace {

QString Counter(double value) {
    return QString::fromStdString(FormatCounter(value, "."));
}

QString FourDecimals(double value) {
    QString text = QString::number(value, 'f', 4);
    return text == u"-0.0000" ? QStringLiteral("0.0000") : text;
}

// RFC 4180: a field with a comma, quote or line break is quoted, quotes doubled.
QString CsvField(const QString& text) {
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r')) {
        return text;
    }
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

} // namespace

double FitCount(const BoxSums& sums, FitSet set) {
    return set == FitSet::Black ? sums.BPlusBW : sums.White + sums.BlackWhite;
}

const char* SetName(FitSet set) {
    return set == FitSet::Black ? "black" : "white";
}

QString FormatTable(const FileCounts& counts, bool named) {
    constexpr size_t kColumns = 5;
    std::vector<std::array<QString, kColumns>> rows;
    rows.push_back({"size", "Black", "White", "BlackWhite", "B + BW"});
    for (size_t i = 0; i < counts.sizes.size(); ++i) {
        const BoxSums& s = counts.sums[i];
        rows.push_back({QString::number(counts.sizes[i]), Counter(s.Black), Counter(s.White),
                        Counter(s.BlackWhite), Counter(s.BPlusBW)});
    }
    std::array<qsizetype, kColumns> width{};
    for (const auto& row : rows) {
        for (size_t c = 0; c < kColumns; ++c) {
            width[c] = std::max(width[c], row[c].size());
        }
    }
    QString out;
    if (named) {
        out += counts.file + u'\n';
    }
    for (const auto& row : rows) {
        QStringList cells;
        for (size_t c = 0; c < kColumns; ++c) {
            cells << row[c].rightJustified(width[c]);
        }
        out += cells.join(QStringLiteral("  ")) + u'\n';
    }
    if (counts.fit) {
        out += QStringLiteral("dimension: %1  r2: %2  set: %3  sizes: %4\n")
                   .arg(FourDecimals(counts.fit->value), FourDecimals(counts.fit->r2),
                        QString::fromLatin1(SetName(counts.set)))
                   .arg(counts.fit->sizes);
    }
    return out;
}

QString CsvHeader(bool named) {
    return QString(named ? "file," : "") + "size,black,white,blackwhite,b_plus_bw\n";
}

QString FormatCsvRows(const FileCounts& counts, bool named) {
    QString out;
    const QString prefix = named ? CsvField(counts.file) + u',' : QString();
    for (size_t i = 0; i < counts.sizes.size(); ++i) {
        const BoxSums& s = counts.sums[i];
        out += prefix + QString::number(counts.sizes[i]) + u',' + Counter(s.Black) + u',' +
               Counter(s.White) + u',' + Counter(s.BlackWhite) + u',' + Counter(s.BPlusBW) + u'\n';
    }
    return out;
}

QJsonObject ToJson(const FileCounts& counts) {
    QJsonArray sizes;
    for (size_t i = 0; i < counts.sizes.size(); ++i) {
        const BoxSums& s = counts.sums[i];
        sizes.append(QJsonObject{{"size", counts.sizes[i]},
                                 {"black", s.Black},
                                 {"white", s.White},
                                 {"blackwhite", s.BlackWhite},
                                 {"b_plus_bw", s.BPlusBW}});
    }
    QJsonObject object{{"file", counts.file},
                       {"width", counts.width},
                       {"height", counts.height},
                       {"sizes", sizes}};
    if (counts.fit) {
        object.insert("dimension", QJsonObject{{"set", SetName(counts.set)},
                                               {"value", counts.fit->value},
                                               {"r2", counts.fit->r2},
                                               {"sizes", counts.fit->sizes}});
    }
    return object;
}
