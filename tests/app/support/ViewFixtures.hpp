#pragma once
// What the tests of the views share: the gallery's fixtures in the source tree
// and finding an item of a rendered view by its object name.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Failures show texts as texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& texts, std::ostream* os) {
    *os << '[' << texts.join(QStringLiteral(" | ")).toStdString() << ']';
}

namespace corvane::app::test {

inline const QString galleryDir = QStringLiteral(CORVANE_SOURCE_DIR "/CorvaneApp/Gallery");

// One fixture of the gallery: VIEW.CASE.json.
struct GalleryCase {
    std::string name;  // the file name without .json
    QString view;      // the part of the name before the first dot

    QString path() const { return galleryDir + "/" + QString::fromStdString(name) + ".json"; }
    friend void PrintTo(const GalleryCase& c, std::ostream* os) { *os << c.name; }
};

// Every fixture of the gallery, by name.
inline std::vector<GalleryCase> galleryCases() {
    std::vector<GalleryCase> out;
    const QStringList files = QDir(galleryDir).entryList({"*.json"}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        const QString name = QFileInfo(file).completeBaseName();
        out.push_back({name.toStdString(), name.section('.', 0, 0)});
    }
    return out;
}

// The gallery's fixture NAME.json with a change made to it, written to a file
// in dir as NAME.json (the view is named by the part before the first dot).
// The file's path, or an empty string when the fixture cannot be read or the
// copy cannot be written.
inline QString changedFixture(const QTemporaryDir& dir, const QString& name,
                              const std::function<void(QJsonObject&)>& change) {
    QFile in(galleryDir + "/" + name + ".json");
    if (!in.open(QIODevice::ReadOnly)) return {};
    QJsonObject fixture = QJsonDocument::fromJson(in.readAll()).object();
    change(fixture);
    QFile out(dir.filePath(name + ".json"));
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(fixture).toJson()) < 0) return {};
    return out.fileName();
}

// A fixture's name as a test's name: letters and digits, the rest "_".
inline std::string galleryCaseTestName(const GalleryCase& c) {
    std::string name = c.name;
    std::replace_if(
        name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    return name;
}

// The first item named name in root's tree (root included), depth first.
inline QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
}

}  // namespace corvane::app::test
