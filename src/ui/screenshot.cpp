// Screenshot naming, saving and conversion.
#include "screenshot.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageWriter>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <vector>

namespace kestrel::ui {

namespace {

// Palette entry 0 in ToTransparentIndexed and the only fully transparent one there, the same RGB
// 240, 240, 240 that ConverterArguments hands to nconvert as its transparent colour.
const QRgb kTransparentFace = qRgb(240, 240, 240);

// Writes the image in a format to a path that must not exist yet; the file
// appears complete or not at all.
bool WriteNewFile(const QImage& image, const QString& path, const char* format, QString* error) {
    // Checked first because committing a QSaveFile puts the new file at the path whatever was
    // there, so without this a same-named file could be replaced.
    if (QFileInfo::exists(path)) {
        *error = QStringLiteral("%1 exists already").arg(path);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    QImageWriter writer(&file, format);
    if (!writer.write(image)) {
        *error = writer.errorString();
        // The partly written data is dropped, so no truncated image appears at the path.
        file.cancelWriting();
        return false;
    }
    // The file appears under its name only at commit; a failure here leaves nothing at the path.
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace

ConverterSeam SystemConverter() {
    return {[](const QString& program) { return QStandardPaths::findExecutable(program); },
            [](const QString& program, const QStringList& arguments) {
                return QProcess::startDetached(program, arguments);
            }};
}

QString BitmapName(const QString& currentFile) {
    QString name = QFileInfo(currentFile).fileName();
    if (name.isEmpty()) return QStringLiteral("screenshot.bmp");
    // Every "kss" in the name is replaced, not only an extension: "pass1.kss" gives "pass1.bmp",
    // and "kssdata.txt" gives "bmpdata.txt.bmp".
    name.replace(QStringLiteral("kss"), QStringLiteral("bmp"), Qt::CaseSensitive);
    if (!name.endsWith(QStringLiteral(".bmp"), Qt::CaseSensitive)) name += QStringLiteral(".bmp");
    return name;
}

ScreenshotPaths FreeScreenshotPaths(const QString& imagePath, const QString& currentFile) {
    const QString name = BitmapName(currentFile);
    // BitmapName always ends in ".bmp", so four characters can always be cut.
    const QString stem = name.chopped(4);  // without ".bmp"
    // Stops at the first number whose bitmap and PNG are both free: with pass1.png present, number
    // 1 is skipped even if pass1.bmp is free, giving imagePath + "pass1-2".
    for (int number = 1;; ++number) {
        const QString base = imagePath + (number == 1 ? stem : QStringLiteral("%1-%2").arg(stem).arg(number));
        ScreenshotPaths paths{base + QStringLiteral(".bmp"), base + QStringLiteral(".png")};
        if (!QFileInfo::exists(paths.bitmap) && !QFileInfo::exists(paths.png)) return paths;
    }
}

QStringList ConverterArguments(const QString& bitmapPath) {
    // -D has nconvert delete the bitmap after converting; the 240s give the transparent colour.
    return {QStringLiteral("-out"), QStringLiteral("png"), QStringLiteral("-transpcolor"), QStringLiteral("240"),
            QStringLiteral("240"), QStringLiteral("240"), QStringLiteral("-colors"), QStringLiteral("256"),
            QStringLiteral("-quiet"), QStringLiteral("-D"), bitmapPath};
}

QImage ToTransparentIndexed(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    // The 256 most frequent colours form the palette, the window face always among
    // them; every other colour takes its nearest palette entry.
    QHash<QRgb, int> counts;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        // Alpha is forced opaque so colours differing only in alpha count as one.
        for (int x = 0; x < rgb.width(); ++x) ++counts[line[x] | 0xFF000000u];
    }
    std::vector<std::pair<int, QRgb>> byCount;
    byCount.reserve(static_cast<size_t>(counts.size()));
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) byCount.emplace_back(it.value(), it.key());
    // Ties in count are ordered by colour value, so the same image always gives the same palette.
    std::sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    // The face takes index 0 whether or not it occurs and is skipped below, so at most 255 other
    // colours join: an image of 300 colours keeps the face and its 255 most frequent others.
    QVector<QRgb> palette{kTransparentFace};
    for (const auto& [count, color] : byCount) {
        if (palette.size() == 256) break;
        if (color != kTransparentFace) palette.push_back(color);
    }
    QHash<QRgb, uchar> index;
    // Squared RGB distance over the whole palette; on a tie the lower index wins, so the face wins
    // ties.
    const auto nearest = [&palette](QRgb c) {
        int best = 0;
        int bestDistance = INT32_MAX;
        for (int i = 0; i < palette.size(); ++i) {
            const int dr = qRed(c) - qRed(palette[i]), dg = qGreen(c) - qGreen(palette[i]),
                      db = qBlue(c) - qBlue(palette[i]);
            const int distance = dr * dr + dg * dg + db * db;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        return static_cast<uchar>(best);
    };
    QImage indexed(rgb.size(), QImage::Format_Indexed8);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        uchar* out = indexed.scanLine(y);
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb c = line[x] | 0xFF000000u;
            auto it = index.constFind(c);
            // Each distinct colour is searched once and cached, not once per pixel.
            if (it == index.constEnd()) it = index.insert(c, nearest(c));
            out[x] = it.value();
        }
    }
    // Made transparent only after mapping, so any colour whose nearest entry is the face, such as
    // an unlisted 241, 241, 241, also becomes transparent.
    palette[0] = qRgba(240, 240, 240, 0);
    indexed.setColorTable(palette);
    return indexed;
}

ScreenshotOutcome SaveScreenshot(const QImage& picture, const QString& imagePath, const QString& currentFile,
                                 const ConverterSeam& converter) {
    const ScreenshotPaths paths = FreeScreenshotPaths(imagePath, currentFile);
    QString error;
    // On failure nothing has been written and the status carries only the error.
    if (!WriteNewFile(picture, paths.bitmap, "bmp", &error))
        return {QStringLiteral("Screenshot not saved: %1: %2").arg(paths.bitmap, error)};
    ScreenshotOutcome outcome{paths.bitmap + QStringLiteral(" saved")};

    if (const QString program = converter.find(QStringLiteral("nconvert")); !program.isEmpty()) {
        // Reported as converted once the process starts; its own result is not awaited.
        if (converter.startDetached(program, ConverterArguments(paths.bitmap))) {
            outcome.status = paths.png + QStringLiteral(" converted and saved");
            return outcome;
        }
    }
    // No nconvert: the same conversion in-process, the bitmap removed afterwards
    // as nconvert's -D would.
    if (!QImageWriter::supportedImageFormats().contains("png")) {
        outcome.converterMissing = true;
        return outcome;
    }
    if (!WriteNewFile(ToTransparentIndexed(picture), paths.png, "png", &error)) {
        outcome.status = QStringLiteral("%1 saved, PNG not written: %2").arg(paths.bitmap, error);
        return outcome;
    }
    // The bitmap is removed only after the PNG was committed; a failed PNG leaves it in place, as
    // reported above.
    QFile::remove(paths.bitmap);
    outcome.status = paths.png + QStringLiteral(" converted and saved");
    return outcome;
}

}  // namespace kestrel::ui
