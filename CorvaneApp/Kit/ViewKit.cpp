#include "ViewKit.hpp"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "ActionButton.hpp"
#include "FocusKeeper.hpp"

// The module's registration, generated at build time.
void qml_register_types_Corvane();

namespace corvane::app {

namespace {
namespace ViewKit_cpp {

constexpr const char* settingsKey = "corvaneAccessibilitySettings";

// Where the program's resources hold the module "Corvane".
const QString moduleRoot = QStringLiteral("qrc:/qt/qml");

// The variables by which a person names Qt Quick's renderer.
constexpr std::array<const char*, 3> rendererVariables = {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND"};

// An ink laid over a surface, as one opaque colour: the controls' palette
// takes opaque colours.
QColor over(const look::Colour& ink, const look::Colour& surface) {
    const double a = ink.opacity;
    return KitLook::toQColor({ink.red * a + surface.red * (1 - a), ink.green * a + surface.green * (1 - a),
                              ink.blue * a + surface.blue * (1 - a), 1});
}

// WCAG's relative luminance.
double luminance(const QColor& c) {
    auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// The colour darkened in small steps until ink on it reads at the ratio.
QColor darkenedFor(QColor colour, const QColor& ink, double ratio) {
    for (int step = 0; step < 64 && contrastRatio(colour, ink) < ratio; ++step) colour = colour.darker(106);
    return colour;
}

// Notes, for the whole process, whether a key or a pointer's button was
// pressed last, and gives each Qt Quick window its focus keeper as it is
// first shown. Every event goes by an application's event filter, those
// sent to the windows and to their items alike.
class InputWatch : public QObject {
public:
    using QObject::QObject;
    bool keyLast = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            // A key a shortcut takes (as a sheet's own Tab) comes as no
            // press: only as the override every key press asks first.
            case QEvent::KeyPress:
            case QEvent::ShortcutOverride:
                keyLast = true;
                break;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::TouchBegin:
            case QEvent::TabletPress:
                keyLast = false;
                break;
            case QEvent::Show:
                if (auto* window = qobject_cast<QQuickWindow*>(watched)) FocusKeeper::keep(*window);
                break;
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }
};

// The watch of the running application, made by setUpViewKit().
QPointer<InputWatch> inputWatch;

void watchInput() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || inputWatch) return;
    inputWatch = new InputWatch(app);
    app->installEventFilter(inputWatch);
}

}  // namespace ViewKit_cpp
}  // namespace

bool KitLastInput::keyWasLast() { return ViewKit_cpp::inputWatch && ViewKit_cpp::inputWatch->keyLast; }

Qt::FocusReason KitLastInput::reason() { return keyWasLast() ? Qt::ShortcutFocusReason : Qt::MouseFocusReason; }

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = ViewKit_cpp::luminance(a), lb = ViewKit_cpp::luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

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
QColor KitLook::orange() const { return toQColor(look::systemOrange(scheme())); }

QColor KitLook::tint(const QString& name) const {
    // The notes' red, blue and purple are the same in both schemes.
    if (name == QLatin1String("red")) return QColor(0xff, 0x3b, 0x30);
    if (name == QLatin1String("orange")) return orange();
    if (name == QLatin1String("green")) return success();
    if (name == QLatin1String("blue")) return QColor(0x00, 0x7a, 0xff);
    if (name == QLatin1String("purple")) return QColor(0xaf, 0x52, 0xde);
    return secondaryInk();
}

KitPalette KitLook::palette() const {
    const look::Colour surface = look::palette(scheme()).baseFill;
    const look::Colour ink = look::primaryInk(scheme());
    const bool isDark = dark();
    // The person's accent colour is the desktop's highlight.
    const QColor highlight = QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
    const look::Colour field = isDark ? look::Colour{0.118, 0.118, 0.125, 1} : look::Colour{1, 1, 1, 1};
    const look::Colour button = isDark ? look::Colour{0.251, 0.255, 0.275, 1} : look::Colour{0.98, 0.98, 0.984, 1};
    KitPalette out;
    out.window = toQColor(surface);
    out.windowText = ViewKit_cpp::over(ink, surface);
    out.base = toQColor(field);
    out.text = ViewKit_cpp::over(ink, field);
    out.button = toQColor(button);
    out.buttonText = ViewKit_cpp::over(ink, button);
    out.highlight = highlight;
    out.highlightedText = QColor(Qt::white);
    out.accentFill = ViewKit_cpp::darkenedFor(highlight, out.highlightedText, 4.5);
    out.toolTipBase = toQColor(button);
    out.toolTipText = ViewKit_cpp::over(ink, button);
    out.placeholderText = ViewKit_cpp::over(look::secondaryInk(scheme()), field);
    return out;
}

int KitLook::stateChangeMs() const { return int(std::lround(stateAnimationSeconds(reduceMotion()) * 1000)); }

QVariantList KitLook::easeOut() const {
    const auto& c = look::easeOutControlPoints;
    return {c[0], c[1], c[2], c[3], 1.0, 1.0};
}

QString KitLook::digitsFamily() const {
    const QFont font = QGuiApplication::font();
    return evenDigitsFamily(font, {font.family(), QFontInfo(QFont(QStringLiteral("sans-serif"))).family(),
                                   QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
}

qreal KitLook::ringRoom() const { return FocusKeeper::ringRoom; }

bool digitsOfEvenWidth(const QFont& font) {
    const QFontMetricsF metrics(font);
    const double zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit)
        if (std::abs(metrics.horizontalAdvance(QLatin1Char(digit)) - zero) > 0.01) return false;
    return true;
}

QString evenDigitsFamily(const QFont& font, const QStringList& families) {
    for (const QString& family : families) {
        QFont candidate = font;
        candidate.setFamilies({family});
        if (digitsOfEvenWidth(candidate)) return family;
    }
    return font.family();
}

KitLook* KitLook::create(QQmlEngine* engine, QJSEngine*) {
    return new KitLook(
        qobject_cast<AccessibilitySettings*>(engine->property(ViewKit_cpp::settingsKey).value<QObject*>()));
}

void setUpViewKit(QQmlEngine& engine, AccessibilitySettings& settings) {
    static std::once_flag once;
    std::call_once(once, [] {
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        // Registers the module's types. Named here, the registration is kept
        // in the program by the linker, which would leave it out otherwise.
        qml_register_types_Corvane();
    });
    ViewKit_cpp::watchInput();
    engine.addImportPath(ViewKit_cpp::moduleRoot);
    engine.setProperty(ViewKit_cpp::settingsKey, QVariant::fromValue<QObject*>(&settings));
}

QUrl appViewUrl(const QString& file) { return QUrl(ViewKit_cpp::moduleRoot + QStringLiteral("/Corvane/") + file); }

QQuickWindow* makeAppWindow(QQmlEngine& engine, const QString& file, const QVariantMap& properties) {
    QQmlComponent component(&engine, appViewUrl(file));
    QObject* made = component.isReady() ? component.createWithInitialProperties(properties) : nullptr;
    auto* window = qobject_cast<QQuickWindow*>(made);
    if (!window) delete made;
    return window;
}

std::unique_ptr<QQmlComponent> loadAppWindowAhead(QQmlEngine& engine, const QString& file) {
    return std::make_unique<QQmlComponent>(&engine, appViewUrl(file), QQmlComponent::Asynchronous);
}

void bringToFront(QWindow& window) {
    window.show();
    window.raise();
    window.requestActivate();
}

std::optional<QSGRendererInterface::GraphicsApi> appGraphicsApi(const std::map<std::string, std::string>& environment) {
    for (const char* name : ViewKit_cpp::rendererVariables) {
        const auto named = environment.find(name);
        if (named != environment.end() && !named->second.empty()) return std::nullopt;
    }
    return QSGRendererInterface::Software;
}

void chooseAppGraphicsApi() {
    std::map<std::string, std::string> environment;
    for (const char* name : ViewKit_cpp::rendererVariables)
        environment[name] = qEnvironmentVariable(name).toStdString();
    if (const auto api = appGraphicsApi(environment)) QQuickWindow::setGraphicsApi(*api);
}

}  // namespace corvane::app
