#pragma once
// Everything the app's QML views need from C++, set up in one place.
//
// setUpViewKit(engine, settings) chooses the controls' style (Fusion, for the
// whole process), lets the engine find the views' module "Corvane" (the views,
// the painted items, the models the views bind to and the singleton Look,
// compiled into the program; KitTypes.hpp and its siblings name the models)
// and ties this engine's Look to the person's display settings, which must
// outlive the engine. Call it before the engine loads a view.
//
// Look (KitLook) is what every view reads for the person's settings and the
// kit's colours and timings: the colour scheme, reduce motion and reduce
// transparency; the surface, the inks, green, red and orange, and the
// colours the models name; the controls' palette;
// how long a state change animates and the ease-out curve. It notifies when
// the settings change.
//
// LastInput tells whether the person last pressed a key or a pointer's button
// (a mouse's, a touch, a pen's), in any window of the process, as
// setUpViewKit() starts watching. A view that gives the keyboard back after a
// popover or a sheet closed, or that places it as it appears, gives it with
// LastInput.focusReason(): a key's reason when a key did it, so that the
// control the keyboard lands on shows its focus ring, as after Tab; a click's
// otherwise, so that it shows none, as after any click.
//
// Every window of the process gets its FocusKeeper (FocusKeeper.hpp) as it
// is first shown, once setUpViewKit() has run: the keyboard never stays on
// what was hidden, disabled or destroyed, never lands on a control that acts
// but by the person's own move, and shows in sight of every scrolling area.
//
// appViewUrl(file) is where the module holds one of its files, such as
// "StatusView.qml".
// makeAppWindow(engine, file, properties) makes one of the app's windows, the
// Window that the module's FILE declares, with these initial properties; the caller
// owns it. loadAppWindowAhead(engine, file) starts loading that file, and
// the views it uses, on the engine's loader thread and returns at once: a
// later makeAppWindow() of the file then only makes the window, rather than
// hold the main thread while the loading is done. The component it returns
// says when the loading is done (statusChanged); while it lives, the engine
// keeps what was loaded. It goes before the engine.
// bringToFront(window) shows a window that is made and raises it with the
// keyboard focus.
//
// appGraphicsApi(environment) is the renderer the app's windows draw with:
// Qt Quick's software renderer. The windows are small and drawn only when
// something in them changes, and it draws them at once, where OpenGL first
// makes a context and compiles its shaders, which takes a second or more
// where OpenGL itself is drawn in software (no GPU driver, a virtual
// display). A renderer the person names in the environment wins
// (QT_QUICK_BACKEND, its older name QMLSCENE_DEVICE, or QSG_RHI_BACKEND; an
// empty value names none, as for Qt): then it is none, and Qt chooses as it
// always does. chooseAppGraphicsApi() applies it to this process's
// environment; call it before any window is made.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QSGRendererInterface>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "CardLook.hpp"
#include "System/Accessibility.hpp"

class QQmlComponent;
class QJSEngine;
class QQmlEngine;
class QQuickWindow;
class QWindow;

namespace corvane::app {

// The roles of the controls' palette that the views set, as opaque colours.
struct KitPalette {
    Q_GADGET
    Q_PROPERTY(QColor window MEMBER window CONSTANT)
    Q_PROPERTY(QColor windowText MEMBER windowText CONSTANT)
    Q_PROPERTY(QColor base MEMBER base CONSTANT)
    Q_PROPERTY(QColor text MEMBER text CONSTANT)
    Q_PROPERTY(QColor button MEMBER button CONSTANT)
    Q_PROPERTY(QColor buttonText MEMBER buttonText CONSTANT)
    Q_PROPERTY(QColor highlight MEMBER highlight CONSTANT)
    Q_PROPERTY(QColor highlightedText MEMBER highlightedText CONSTANT)
    Q_PROPERTY(QColor accentFill MEMBER accentFill CONSTANT)
    Q_PROPERTY(QColor toolTipBase MEMBER toolTipBase CONSTANT)
    Q_PROPERTY(QColor toolTipText MEMBER toolTipText CONSTANT)
    Q_PROPERTY(QColor placeholderText MEMBER placeholderText CONSTANT)
    QML_ANONYMOUS

public:
    QColor window, windowText, base, text, button, buttonText, highlight, highlightedText, toolTipBase, toolTipText,
        placeholderText;
    // The face of a prominent button: the highlight, darkened as far as it
    // takes for the highlighted text on it to read at 4.5 : 1 or more.
    QColor accentFill;
};

class KitLook : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Look)
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY changed)
    Q_PROPERTY(bool reduceTransparency READ reduceTransparency NOTIFY changed)
    // The colour cards and panels sit on: the card's base fill.
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor primaryInk READ primaryInk NOTIFY changed)
    Q_PROPERTY(QColor secondaryInk READ secondaryInk NOTIFY changed)
    Q_PROPERTY(QColor success READ success NOTIFY changed)
    Q_PROPERTY(QColor failure READ failure NOTIFY changed)
    // The system's orange: what needs the person.
    Q_PROPERTY(QColor orange READ orange NOTIFY changed)
    // The controls' palette roles.
    Q_PROPERTY(corvane::app::KitPalette palette READ palette NOTIFY changed)
    // How long a control's change of state animates: 180 ms, or 0 with reduce
    // motion.
    Q_PROPERTY(int stateChangeMs READ stateChangeMs NOTIFY changed)
    // The ease-out curve in the form Easing.Bezier takes.
    Q_PROPERTY(QVariantList easeOut READ easeOut CONSTANT)
    // The family numbers that must line up are set in (counts, dates,
    // seconds): the app's own when its ten digits are of one width, else the
    // first of the desktop's sans-serif and its fixed-pitch families whose
    // digits are.
    Q_PROPERTY(QString digitsFamily READ digitsFamily NOTIFY changed)
    // The room kept around what has the keyboard in a scrolling area, for
    // its focus ring (FocusKeeper.hpp).
    Q_PROPERTY(qreal ringRoom READ ringRoom CONSTANT)

public:
    explicit KitLook(AccessibilitySettings* settings, QObject* parent = nullptr);
    // The engine's Look, over the settings setUpViewKit() tied to it; the
    // engine owns it.
    static KitLook* create(QQmlEngine* engine, QJSEngine*);

    bool dark() const;
    bool reduceMotion() const;
    bool reduceTransparency() const;
    look::Scheme scheme() const { return dark() ? look::Scheme::dark : look::Scheme::light; }
    QColor surface() const;
    QColor primaryInk() const;
    QColor secondaryInk() const;
    QColor success() const;
    QColor failure() const;
    QColor orange() const;
    KitPalette palette() const;
    int stateChangeMs() const;
    QVariantList easeOut() const;
    QString digitsFamily() const;
    qreal ringRoom() const;
    // The colour a model names for a note or a dot: "red", "orange", "green",
    // "blue" or "purple"; any other name gives the secondary ink.
    Q_INVOKABLE QColor tint(const QString& name) const;

    static QColor toQColor(const look::Colour& colour);

signals:
    void changed();

private:
    QPointer<AccessibilitySettings> settings_;
};

class KitLastInput : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(LastInput)
    QML_SINGLETON

public:
    using QObject::QObject;
    // Qt::ShortcutFocusReason after a key, Qt::MouseFocusReason after a
    // pointer's press or before any input.
    Q_INVOKABLE int focusReason() const { return reason(); }
    static Qt::FocusReason reason();
    // Whether the last press the process saw was a key's.
    static bool keyWasLast();
};

// Whether the ten digits of font all advance by the same width.
bool digitsOfEvenWidth(const QFont& font);
// The first of families, each set as font is otherwise, whose digits are of
// even width; font's own family when none's are.
QString evenDigitsFamily(const QFont& font, const QStringList& families);

// WCAG's contrast ratio of two opaque colours, from 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);

void setUpViewKit(QQmlEngine& engine, AccessibilitySettings& settings);

QUrl appViewUrl(const QString& file);
// None when the window does not load; the engine has then said why on
// standard error, as the window is part of the app itself.
QQuickWindow* makeAppWindow(QQmlEngine& engine, const QString& file, const QVariantMap& properties);
std::unique_ptr<QQmlComponent> loadAppWindowAhead(QQmlEngine& engine, const QString& file);
void bringToFront(QWindow& window);

std::optional<QSGRendererInterface::GraphicsApi> appGraphicsApi(const std::map<std::string, std::string>& environment);
void chooseAppGraphicsApi();

}  // namespace corvane::app
