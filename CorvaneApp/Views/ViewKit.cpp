/*
 * Turns the shared look values into Qt colours, timings and curves for QML, and holds the set-up
 * an engine, a window and the renderer need. KitLook reads the accessibility settings on each
 * call, so its answers follow them, and passes their change signal on as its own. setUpViewKit
 * leaves the settings on the engine as a property, where the Look singleton's factory picks them
 * up, so it must run before QML on that engine first uses Look. chooseAppGraphicsApi in turn must
 * run before the first QQuickWindow is made.
 */
#include "ViewKit.hpp"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include <array>
#include <cmath>
#include <mutex>

#include "Models/ActionButton.hpp"
#include "Models/UpdateCheck.hpp"
#include "NeuCardItem.hpp"
#include "SymbolImage.hpp"
#include "VoiceGlobe.hpp"

namespace corvane::app {

namespace {

// The only link between setUpViewKit and the Look factory: the one writes the engine property
// under this name, the other reads it.
constexpr const char* settingsKey = "corvaneAccessibilitySettings";

// The variables by which a person names Qt Quick's renderer.
constexpr std::array<const char*, 3> rendererVariables = {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND"};

// An ink laid over a surface, as one opaque colour: the controls' palette
// takes opaque colours.
QColor over(const look::Colour& ink, const look::Colour& surface) {
    // Each channel is mixed by the ink's opacity: black at 0.8 over white gives 0 * 0.8 + 1 * 0.2
    // = 0.2. The surface's own opacity is not read, so it has to be opaque for the result to match
    // the screen.
    const double a = ink.opacity;
    return KitLook::toQColor({ink.red * a + surface.red * (1 - a), ink.green * a + surface.green * (1 - a),
                              ink.blue * a + surface.blue * (1 - a), 1});
}

}  // namespace

// Null settings are allowed: there is then nothing to listen to, and the scheme is light with
// motion and transparency left on.
KitLook::KitLook(AccessibilitySettings* settings, QObject* parent) : QObject(parent), settings_(settings) {
    if (settings) connect(settings, &AccessibilitySettings::changed, this, &KitLook::changed);
}

QColor KitLook::toQColor(const look::Colour& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity));
}

bool KitLook::dark() const { return settings_ && settings_->darkScheme(); }
bool KitLook::reduceMotion() const { return settings_ && settings_->reduceMotion(); }
bool KitLook::reduceTransparency() const { return settings_ && settings_->reduceTransparency(); }
QColor KitLook::surface() const { return toQColor(look::palette(scheme()).baseFill); }
QColor KitLook::primaryInk() const { return toQColor(look::primaryInk(scheme())); }
QColor KitLook::secondaryInk() const { return toQColor(look::secondaryInk(scheme())); }
QColor KitLook::success() const { return toQColor(look::systemGreen(scheme())); }
QColor KitLook::failure() const { return toQColor(look::systemRed(scheme())); }

// The keys are the role names of a Qt Quick palette. Each ink is blended over the very fill it is
// drawn on (text over base, buttonText over button), so a new fill needs its own blend rather than
// a reused one.
QVariantMap KitLook::palette() const {
    const look::Colour surface = look::palette(scheme()).baseFill;
    const look::Colour ink = look::primaryInk(scheme());
    const bool isDark = dark();
    // The person's accent colour is the desktop's highlight.
    const QColor highlight = QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
    const look::Colour field = isDark ? look::Colour{0.118, 0.118, 0.125, 1} : look::Colour{1, 1, 1, 1};
    const look::Colour button = isDark ? look::Colour{0.251, 0.255, 0.275, 1} : look::Colour{0.98, 0.98, 0.984, 1};
    return {
        {"window", toQColor(surface)},
        {"windowText", over(ink, surface)},
        {"base", toQColor(field)},
        {"text", over(ink, field)},
        {"button", toQColor(button)},
        {"buttonText", over(ink, button)},
        {"highlight", highlight},
        {"highlightedText", QColor(Qt::white)},
        {"toolTipBase", toQColor(button)},
        {"toolTipText", over(ink, button)},
        {"placeholderText", over(look::secondaryInk(scheme()), field)},
    };
}

// Rounded, not cut off: 0.1999999 s gives 200 ms, where a plain cast would give 199.
int KitLook::stateChangeMs() const { return int(std::lround(stateAnimationSeconds(reduceMotion()) * 1000)); }

// Qt Quick's bezierCurve wants six numbers for each segment: two control points and the end point.
// The start at 0,0 is implied, so the end 1,1 is added here.
QVariantList KitLook::easeOut() const {
    const auto& c = look::easeOutControlPoints;
    return {c[0], c[1], c[2], c[3], 1.0, 1.0};
}

void setUpViewKit(QQmlEngine& engine, AccessibilitySettings& settings) {
    static std::once_flag once;
    // Type registration and the style hold for the whole process, so they are done once, however
    // many engines are set up. The style must be set before QML that imports Qt Quick Controls is
    // loaded.
    std::call_once(once, [] {
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        const char* uri = "Corvane";
        qmlRegisterType<NeuCardItem>(uri, 1, 0, "NeuCardItem");
        qmlRegisterType<SymbolImage>(uri, 1, 0, "SymbolImage");
        qmlRegisterType<VoiceGlobe>(uri, 1, 0, "VoiceGlobe");
        const QString byModels = QStringLiteral("made by the app's models");
        qmlRegisterUncreatableType<ActionButton>(uri, 1, 0, "ActionButtonModel", byModels);
        qmlRegisterUncreatableType<SavedIndicator>(uri, 1, 0, "SavedIndicatorModel", byModels);
        qmlRegisterUncreatableType<CheckForUpdatesViewModel>(uri, 1, 0, "CheckForUpdatesViewModel", byModels);
        // Runs when an engine first needs Look. It takes the settings from the engine it is handed
        // and captures nothing, since a capture would tie every later engine to the first caller's
        // settings. Without the property the cast yields null, which KitLook accepts.
        qmlRegisterSingletonType<KitLook>(uri, 1, 0, "Look", [](QQmlEngine* engine, QJSEngine*) -> QObject* {
            auto* settings = qobject_cast<AccessibilitySettings*>(engine->property(settingsKey).value<QObject*>());
            // The engine owns the singleton and deletes it with itself.
            return new KitLook(settings);
        });
    });
    // Outside the call_once, so that each engine gets its own settings. The property is a bare
    // pointer: the settings must still exist when the engine makes Look.
    engine.setProperty(settingsKey, QVariant::fromValue<QObject*>(&settings));
}

namespace {

QUrl appWindowUrl(const QString& file) { return QUrl(QStringLiteral("qrc:/corvane/Views/%1").arg(file)); }

}  // namespace

// Null when the QML does not compile or its root is not a window; in the second case the object
// made is deleted here. The window has no other owner, so the caller must keep and delete it. The
// properties are set as the object is created, before its bindings first run.
QQuickWindow* makeAppWindow(QQmlEngine& engine, const QString& file, const QVariantMap& properties) {
    QQmlComponent component(&engine, appWindowUrl(file));
    QObject* made = component.isReady() ? component.createWithInitialProperties(properties) : nullptr;
    auto* window = qobject_cast<QQuickWindow*>(made);
    if (!window) delete made;
    return window;
}

std::unique_ptr<QQmlComponent> loadAppWindowAhead(QQmlEngine& engine, const QString& file) {
    return std::make_unique<QQmlComponent>(&engine, appWindowUrl(file), QQmlComponent::Asynchronous);
}

void bringToFront(QWindow& window) {
    window.show();
    window.raise();
    window.requestActivate();
}

// Nothing means that Qt's own choice stands. An empty value counts as unset: QSG_RHI_BACKEND=""
// alone still gives Software, while any non-empty value in one of the three gives nothing.
std::optional<QSGRendererInterface::GraphicsApi> appGraphicsApi(const std::map<std::string, std::string>& environment) {
    for (const char* name : rendererVariables) {
        const auto named = environment.find(name);
        if (named != environment.end() && !named->second.empty()) return std::nullopt;
    }
    return QSGRendererInterface::Software;
}

void chooseAppGraphicsApi() {
    std::map<std::string, std::string> environment;
    // An unset variable arrives as an empty string, which appGraphicsApi takes as not named.
    for (const char* name : rendererVariables) environment[name] = qEnvironmentVariable(name).toStdString();
    if (const auto api = appGraphicsApi(environment)) QQuickWindow::setGraphicsApi(*api);
}

}  // namespace corvane::app
