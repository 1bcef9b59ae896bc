#pragma once
// The gallery: one view of the app, shown offscreen with models built from a
// JSON fixture, grabbed as a picture and read back as the texts a person sees.
//
//   corvane-app --preview FIXTURE.json --show VIEW [--grab OUT.png] [--first-frame]
//
// VIEW names a view file (VIEW.qml) that the gallery knows how to feed;
// the fixture gives its models' values and the person's display settings.
// Nothing else is read: no mail store, no settings file, no script or program
// is run, and the models' timers stand still unless the fixture sets
// "timers": true. The texts are printed one a line in reading order; with
// --first-frame the program instead prints one line when the first frame is
// on screen ("first-frame rss-kb=N", its resident memory then) and ends.
// The window is always offscreen and drawn by the software scene graph.
//
// A fixture (CorvaneApp/Gallery/VIEW.case.json) is an object with:
//   "settings": {"colorScheme": "light" | "dark", "reduceMotion": bool,
//                "reduceTransparency": bool}        all optional
//   "width": the view's width in points            optional
//   "timers": bool                                  optional, false
// and the view's own key: "buttons" (ActionButtonGallery), "rows"
// (SavedIndicatorGallery), "cards" (NeuCardGallery) or "updater"
// (CheckForUpdatesView); Preview.cpp lists their members. Unknown keys are
// refused, so a misspelt one does not pass unnoticed.

#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <stdexcept>

class QQuickItem;
class QQuickWindow;

namespace corvane::app::gallery {

// The command line, the fixture or the view is wrong; what() says how.
class PreviewError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Preview {
public:
    // The view's initial properties, made by the caller over models of its
    // own, owned by owner.
    using Models = std::function<QVariantMap(QObject* owner)>;

    // Builds the models and shows the view offscreen. Needs a
    // QGuiApplication; throws PreviewError.
    Preview(const QString& fixturePath, const QString& view);
    // The same window and look, with the fixture's settings and width, over
    // the caller's models in place of those the fixture gives: the tests
    // show a view over live models so.
    Preview(const QString& fixturePath, const QString& view, Models models);
    ~Preview();
    Preview(const Preview&) = delete;
    Preview& operator=(const Preview&) = delete;

    QQuickWindow& window();
    QQuickItem* view();
    // Lets the view's layouts run and the window take its final size.
    void settle();
    // Settles, then renders the window.
    QImage grab();
    // What the QML engine warned about while building and showing the view;
    // each warning also goes to Qt's message log as it comes.
    QStringList warnings() const;

    // The views --show accepts.
    static QStringList views();
    // The view's initial properties as the fixture gives them, owned by
    // owner, with no window made; timers stand still. Throws PreviewError.
    static QVariantMap modelsOf(const QString& fixturePath, const QString& view, QObject* owner);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// The --preview branch of main(): argv as main received it.
int runPreview(int argc, char** argv);

}  // namespace corvane::app::gallery
