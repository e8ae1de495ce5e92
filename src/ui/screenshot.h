// Screenshot export: the client area saved as a bitmap in the screenshot folder,
// named after the decoded file, then turned into a PNG with RGB 240, 240, 240
// transparent, by nconvert when it is on the PATH or in-process otherwise.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

namespace kestrel::ui {

// The converter, behind a seam: finds a program on the PATH and starts it
// detached with an argument vector (never through a shell).
struct ConverterSeam {
    std::function<QString(const QString& program)> find;
    std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
};
ConverterSeam SystemConverter();

// The bitmap's file name for the decoded file: its whole name with "kss" (matched
// with case) replaced by "bmp", and ".bmp" appended unless it ends so already;
// "screenshot.bmp" when nothing has been decoded from a file.
QString BitmapName(const QString& currentFile);

struct ScreenshotPaths {
    QString bitmap;
    QString png;
};
// imagePath followed directly by the name; when the bitmap or the PNG it becomes
// exists, the next free numbered name (pass1-2.bmp, pass1-3.bmp, ...).
ScreenshotPaths FreeScreenshotPaths(const QString& imagePath, const QString& currentFile);

// nconvert's arguments for a bitmap.
QStringList ConverterArguments(const QString& bitmapPath);

// The in-process conversion: at most 256 colours, RGB 240, 240, 240 transparent.
QImage ToTransparentIndexed(const QImage& image);

struct ScreenshotOutcome {
    QString status;          // the status line's new text
    bool converterMissing = false;  // "nconvert.exe not found" is to be shown
};

// Saves the picture and converts it. Never overwrites or deletes a file it did
// not write; a failed save is reported, never shown as saved.
ScreenshotOutcome SaveScreenshot(const QImage& picture, const QString& imagePath, const QString& currentFile,
                                 const ConverterSeam& converter);

}  // namespace kestrel::ui
