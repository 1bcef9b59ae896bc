// The tray icon and the app's start and end: the icon, its badge and its
// label follow the central model; its picture reads on dark and light trays
// and the badge leaves the envelope in sight; a click opens and closes the
// panel (a quick second click, which the tray reports as a double click,
// too), which closes by itself when the person clicks elsewhere, and places
// it by the icon; the launch duties run in order and the quit duty runs once.

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "Kit/SymbolDrawing.hpp"
#include "MailScripting.hpp"
#include "Panel/MenuBarController.hpp"
#include "Panel/PanelPresenters.hpp"
#include "Panel/PanelSymbols.hpp"
#include "Panel/SystemTrayIcon.hpp"
#include "Panel/TraySide.hpp"
#include "PanelFakes.hpp"
#include "Shell/AppLaunch.hpp"
#include "State/AppSnapshot.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using namespace std::chrono_literals;

namespace {
namespace MenuBarTest_cpp {

// A real model over fake services, followed by the tray's controller.
struct TrayOverModel {
    AppHarness h;
    std::unique_ptr<AppModel> model = h.makeModel();
    AppState state;
    FakeTray tray;
    FakePanelWindow panel;
    std::unique_ptr<MenuBarController> menuBar;

    TrayOverModel() {
        state.follow(*model);
        menuBar = std::make_unique<MenuBarController>(state, &tray, panel, true, h.scheduler);
    }
    const TrayAppearance& shown() const { return tray.appearances.back(); }
};

TEST(MenuBar, TheBadgeAndTheLabelCountWhatWaitsOnThePerson) {
    struct Case {
        const char* name;
        std::optional<size_t> waiting;  // none: no digest loaded yet
        std::string badge;
        std::string label;
    };
    const Case cases[] = {
        {"no digest yet", std::nullopt, "", "Corvane"},
        {"nothing waiting", 0, "", "Corvane"},
        {"three waiting", 3, "3", "Corvane, 3 waiting on you"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayOverModel t;
        ASSERT_TRUE(t.tray.shown);
        if (c.waiting) {
            t.h.services->digestFn = [n = *c.waiting] { return digestWaiting(n); };
            auto refresh = t.model->refresh();
            t.h.scheduler->runUntilIdle();
            ASSERT_TRUE(t.model->digest());
        }
        EXPECT_EQ(t.shown().badge, c.badge);
        EXPECT_EQ(t.shown().toolTip, c.label);
    }
}

TEST(MenuBar, TheIconTurnsToTheShieldOnceBothPermissionsAreGranted) {
    TrayOverModel t;
    EXPECT_EQ(t.shown().symbol, "envelope.badge") << "nothing checked yet";

    t.h.services->listAccountsFn = []() -> std::vector<MailAccount> { throw MailScriptingError::notAuthorized(); };
    auto refresh = t.model->refresh();
    t.h.scheduler->runUntilIdle();
    ASSERT_TRUE(t.model->fullDiskAccess().isOK());
    ASSERT_EQ(t.model->mailAutomation().kind, AppModel::Check::Kind::blocked);
    EXPECT_EQ(t.shown().symbol, "envelope.badge") << "Full Disk Access alone";

    t.h.services->listAccountsFn = [] { return std::vector<MailAccount>{account("ACC1", "ann@example.com")}; };
    const size_t before = t.tray.appearances.size();
    auto allow = t.model->allowMailAutomation();
    t.h.scheduler->runUntilIdle();
    EXPECT_EQ(t.shown().symbol, "envelope.badge.shield.half.filled");
    // Only what changed reaches the tray: the one new symbol.
    EXPECT_EQ(t.tray.appearances.size(), before + 1);
}

TEST(MenuBar, AClickOpensThePopupUnderTheIconAndAnotherClosesIt) {
    AppState state;
    FakeTray tray;
    tray.where = QRect(900, 0, 24, 24);
    FakePanelWindow panel;
    auto scheduler = std::make_shared<ManualScheduler>();
    MenuBarController menuBar(state, &tray, panel, true, scheduler);

    tray.click();
    ASSERT_TRUE(panel.visible);
    EXPECT_EQ(panel.shownUnder, std::vector<QRect>{tray.where});
    tray.click();
    EXPECT_FALSE(panel.visible);
}

// What the tray reports of each press on the icon. On an XEmbed tray the
// second of two clicks in quick succession comes as a double click and as
// nothing else: it must close the panel the first one opened.
TEST(MenuBar, EveryPressTheTrayReportsIsAClickButTheMiddleButton) {
    const struct {
        const char* name;
        QSystemTrayIcon::ActivationReason reason;
        bool click;
    } cases[] = {
        {"a click", QSystemTrayIcon::Trigger, true},
        {"the second of two quick clicks", QSystemTrayIcon::DoubleClick, true},
        {"a context-menu request", QSystemTrayIcon::Context, true},
        {"the middle button", QSystemTrayIcon::MiddleClick, false},
        {"an unknown reason", QSystemTrayIcon::Unknown, false},
    };
    for (const auto& c : cases) EXPECT_EQ(SystemTrayIcon::isClick(c.reason), c.click) << c.name;
}

TEST(MenuBar, ThePopupClosesWhenTheFocusGoesElsewhereButNotForItsOwnWindows) {
    AppState state;
    FakeTray tray;
    FakePanelWindow panel;
    auto scheduler = std::make_shared<ManualScheduler>();
    MenuBarController menuBar(state, &tray, panel, true, scheduler);
    tray.click();

    menuBar.panelDeactivated(true);
    EXPECT_TRUE(panel.visible) << "a sheet or popover of the panel took the focus";

    menuBar.panelDeactivated(false);
    EXPECT_FALSE(panel.visible);
    // The click on the icon that took the focus away arrives just after: it
    // was a click to close, and the panel stays closed.
    scheduler->advance(100ms);
    tray.click();
    EXPECT_FALSE(panel.visible);
    // A later click opens it again.
    scheduler->advance(1s);
    tray.click();
    EXPECT_TRUE(panel.visible);

    // A click somewhere else, then one on the icon a while later, opens it.
    menuBar.panelDeactivated(false);
    scheduler->advance(MenuBarController::clickAfterClose);
    tray.click();
    EXPECT_TRUE(panel.visible);
}

// The send dialog the panel asks for is another program's window, which
// takes the focus: the popup stays while it is open (it closed, and the
// unsubscribe sheet with it, as the person answered), and takes the keyboard
// back once it has closed, so that a click elsewhere closes it again.
TEST(MenuBar, ThePopupStaysWhileTheSendDialogItAskedForHasTheFocus) {
    TrayOverModel t;
    Approval::Decision answer = Approval::Decision::cancelled;
    t.h.services->requestSendFn = [&](const std::string&, const std::string&, const std::string&, const std::string&) {
        return answer;
    };
    t.tray.click();
    ASSERT_TRUE(t.panel.visible);

    auto send = t.model->requestSend("ACC1", "leave@lists.example", "Unsubscribe", "", Approval::Sending::unsubscribe);
    t.menuBar->panelDeactivated(false);
    EXPECT_TRUE(t.panel.visible) << "the dialog took the focus";
    EXPECT_EQ(t.panel.focusTaken, 0);
    t.h.scheduler->runUntilIdle();
    EXPECT_TRUE(t.panel.visible);
    EXPECT_EQ(t.panel.focusTaken, 1) << "the panel takes the keyboard back";
    t.menuBar->panelDeactivated(false);
    EXPECT_FALSE(t.panel.visible) << "a click elsewhere after the dialog closes the panel";

    // A dialog that never took the focus leaves the keyboard where it is,
    // and one answered after the panel was closed opens nothing.
    t.h.scheduler->advance(1s);
    t.tray.click();
    ASSERT_TRUE(t.panel.visible);
    auto unnoticed = t.model->requestSend("ACC1", "a@lists.example", "Unsubscribe", "", Approval::Sending::unsubscribe);
    t.h.scheduler->runUntilIdle();
    EXPECT_EQ(t.panel.focusTaken, 1);
    auto closed = t.model->requestSend("ACC1", "b@lists.example", "Unsubscribe", "", Approval::Sending::unsubscribe);
    t.menuBar->panelDeactivated(false);
    t.tray.click();
    ASSERT_FALSE(t.panel.visible);
    t.h.scheduler->runUntilIdle();
    EXPECT_FALSE(t.panel.visible);
    EXPECT_EQ(t.panel.focusTaken, 1);
}

TEST(MenuBar, AnOrdinaryWindowStaysWhenTheFocusGoes) {
    AppState state;
    FakePanelWindow panel;
    auto scheduler = std::make_shared<ManualScheduler>();
    MenuBarController menuBar(state, nullptr, panel, false, scheduler);
    menuBar.iconClicked();
    ASSERT_TRUE(panel.visible);
    EXPECT_EQ(panel.shownUnder, std::vector<QRect>{QRect()});
    menuBar.panelDeactivated(false);
    EXPECT_TRUE(panel.visible);
}

// Where the panel goes, for its height at first and after it grew: under an
// icon at the top its top stays, over one at the bottom its bottom stays, and
// the screen's edges hold it. A tray that does not say where its icon is
// (a StatusNotifierItem host) places it by the pointer at the click.
TEST(MenuBar, ThePanelGoesUnderTheIconKeepsItsNearEdgeAsItGrowsAndStaysOnTheScreen) {
    const QRect screen(0, 24, 1920, 1032);  // the part no bar covers
    const QRect top(1000, 0, 24, 24);
    const QRect bottom(1000, 1056, 24, 24);
    struct Case {
        const char* name;
        QRect icon;      // empty: the tray does not say
        QPoint pointer;  // at the click
        int height;
        QPoint origin;
    };
    const Case cases[] = {
        {"icon in a top bar", top, {1010, 10}, 600, {1011 - 210, 28}},
        {"icon in a top bar, grown", top, {1010, 10}, 800, {1011 - 210, 28}},
        {"icon at the right edge", QRect(1890, 0, 24, 24), {1900, 10}, 600, {1920 - 420, 28}},
        {"icon at the left edge", QRect(4, 0, 24, 24), {10, 10}, 600, {0, 28}},
        {"icon in a bottom bar", bottom, {1010, 1066}, 400, {1011 - 210, 1056 - 4 - 400}},
        {"icon in a bottom bar, grown", bottom, {1010, 1066}, 567, {1011 - 210, 1056 - 4 - 567}},
        {"grown past the screen's top", bottom, {1010, 1066}, 1100, {1011 - 210, 24}},
        {"grown past the screen's bottom", top, {1010, 10}, 1100, {1011 - 210, 24}},
        // The pointer is on the bar, outside the part of the screen the panel may take.
        {"tray that does not say, top bar", QRect(), {700, 12}, 600, {700 - 210, 24}},
        {"tray that does not say, bottom bar", QRect(), {1500, 1070}, 600, {1500 - 210, 1056 - 600}},
        {"tray that does not say, right edge", QRect(), {1910, 1070}, 600, {1920 - 420, 1056 - 600}},
        {"tray that does not say, a side bar", QRect(), {1900, 300}, 600, {1920 - 420, 300 + 1 + 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect anchor = panel::panelAnchor(c.icon, c.pointer);
        const QPoint origin = panel::panelOrigin(anchor, QSize(420, c.height), screen);
        EXPECT_EQ(origin.x(), c.origin.x());
        EXPECT_EQ(origin.y(), c.origin.y());
    }
}

// The most the panel may be tall is the room on the side it opens to: as
// tall as that, it neither covers the icon nor leaves the screen.
TEST(MenuBar, ThePanelIsNoTallerThanTheRoomOnItsIconsSide) {
    const QRect screen(0, 24, 1920, 1032);  // the part no bar covers
    struct Case {
        const char* name;
        QRect anchor;
        int limit;
        int top;  // of a panel that tall
    };
    const Case cases[] = {
        {"icon in a top bar", QRect(1000, 0, 24, 24), 1056 - 28, 28},
        {"icon in a bottom bar", QRect(1000, 1056, 24, 24), 1052 - 24, 24},
        {"pointer on a side bar, upper half", QRect(1900, 300, 1, 1), 1056 - 305, 305},
        {"pointer on a side bar, lower half", QRect(1900, 900, 1, 1), 896 - 24, 24},
        {"pointer in a top bar, above the room", QRect(700, 12, 1, 1), 1056 - 24, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int limit = panel::panelHeightLimit(c.anchor, screen);
        EXPECT_EQ(limit, c.limit);
        EXPECT_EQ(panel::panelOrigin(c.anchor, QSize(420, limit), screen).y(), c.top);
    }
}

}  // namespace MenuBarTest_cpp
}  // namespace

namespace {
namespace MenuBarTest_cpp {

// WCAG's relative luminance and contrast ratio.
double luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The picture laid on a tray of that colour, as the tray shows it.
QImage onTray(const QImage& picture, const QColor& tray) {
    QImage out(picture.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(tray);
    QPainter p(&out);
    p.drawImage(0, 0, picture);
    return out;
}

// The icon's ink comes from the tray's side, and the drawn envelope stands
// out from trays of that side by at least 4.5 : 1, measured on the pixels
// the symbol covers. (Drawn in the palette's text colour, black, it read
// 1.2 : 1 on a dark tray.)
TEST(TrayPicture, TheEnvelopeStandsOutOnDarkAndLightTrays) {
    struct Case {
        const char* name;
        QColor tray;
        TraySigns signs;
    };
    TraySigns xembedDark, xembedLight, gnome, schemeDark, schemeLight, palette;
    xembedDark.trayPixels = QColor(0x20, 0x20, 0x20);
    xembedDark.schemeDark = false;  // the tray's own colour wins over the scheme
    xembedLight.trayPixels = QColor(0xed, 0xed, 0xed);
    xembedLight.paletteDark = true;
    gnome.gnomeShell = true;
    gnome.schemeDark = false;  // GNOME's top bar is dark in the light scheme too
    schemeDark.schemeDark = true;
    schemeLight.schemeDark = false;
    schemeLight.paletteDark = true;
    palette.paletteDark = true;
    const Case cases[] = {
        {"an XEmbed tray read as dark", QColor(0x20, 0x20, 0x20), xembedDark},
        {"an XEmbed tray read as light", QColor(0xed, 0xed, 0xed), xembedLight},
        {"GNOME Shell's top bar", QColor(0x00, 0x00, 0x00), gnome},
        {"a dark scheme", QColor(0x31, 0x36, 0x3b), schemeDark},
        {"a light scheme", QColor(0xef, 0xf0, 0xf1), schemeLight},
        {"a dark palette and nothing else", QColor(0x2a, 0x2a, 0x2a), palette},
    };
    const TrayAppearance appearance{notGrantedSymbol, "", "Corvane"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage picture = panelsymbols::trayImage(appearance, 22, panelsymbols::trayInk(trayIsDark(c.signs)));
        const QImage shown = onTray(picture, c.tray);
        int covered = 0;
        double worst = 100;
        for (int y = 0; y < 22; ++y) {
            for (int x = 0; x < 22; ++x) {
                if (qAlpha(picture.pixel(x, y)) < 230) continue;  // the symbol's solid pixels only
                ++covered;
                worst = std::min(worst, contrast(QColor(shown.pixel(x, y)), c.tray));
            }
        }
        EXPECT_GT(covered, 20) << "the symbol was drawn";
        EXPECT_GE(worst, 4.5);
    }
}

// The count's badge takes the top right corner and leaves at least 80% of
// the symbol in sight, however long the count. (A count comes with both
// permissions granted, so with the shield symbol. The badge used to cover a
// third to a half of it.)
TEST(TrayPicture, TheBadgeLeavesTheEnvelopeInSight) {
    const QColor ink = panelsymbols::trayInk(false);
    for (const char* symbol : {grantedSymbol}) {
        for (const char* badge : {"3", "12", "128", "4096"}) {
            SCOPED_TRACE(std::string(symbol) + " with " + badge);
            const int size = 22;
            const QImage picture = panelsymbols::trayImage({symbol, badge, ""}, size, ink);
            // The symbol alone, where the badged picture puts it.
            QImage alone(size, size, QImage::Format_ARGB32_Premultiplied);
            alone.fill(Qt::transparent);
            {
                QPainter p(&alone);
                p.setRenderHint(QPainter::Antialiasing);
                const QRectF area = panelsymbols::traySymbolRect(size, true);
                p.translate(area.topLeft());
                p.scale(area.width(), area.height());
                symbols::paint(p, QString::fromLatin1(symbol), ink, {symbols::Set::panel});
            }
            EXPECT_GE(panelsymbols::traySymbolRect(size, true).width(), size * 0.75) << "the symbol stays large";
            int drawn = 0, inSight = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    if (qAlpha(alone.pixel(x, y)) < 128) continue;
                    ++drawn;
                    const QColor there = QColor::fromRgba(picture.pixel(x, y));
                    if (there.alpha() >= 128 && std::abs(there.lightness() - ink.lightness()) < 40 &&
                        there.saturation() < 60)
                        ++inSight;
                }
            }
            ASSERT_GT(drawn, 0);
            EXPECT_GE(double(inSight) / drawn, 0.8) << inSight << " of " << drawn << " pixels in sight";
        }
    }
}

// The count reads at a tray's size: its digits stand at least 30% of the
// picture tall (7 pixels at 22, 8 at 24), however many there are, where they
// stood 4 to 5 pixels and a long count was cut to "4…"; and the whole count
// is there, each digit given room.
TEST(TrayPicture, TheBadgesDigitsReadAtATraysSize) {
    const QColor ink = panelsymbols::trayInk(false);
    for (const int size : {22, 24}) {
        for (const std::string badge : {"3", "12", "128", "4096"}) {
            SCOPED_TRACE(std::to_string(size) + " pixels with " + badge);
            const QImage picture = panelsymbols::trayImage({grantedSymbol, badge, ""}, size, ink);
            // The digits' white, not the pill's red or its edge of both.
            int top = size, bottom = -1, left = size, right = -1;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    const QColor there = QColor::fromRgba(picture.pixel(x, y));
                    if (there.alpha() < 200 || std::min({there.red(), there.green(), there.blue()}) < 190) continue;
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
            ASSERT_GE(bottom, top) << "no digits drawn";
            EXPECT_GE(bottom - top + 1, size * 0.3) << "the digits' height in pixels";
            EXPECT_GE(2 * (right - left + 1), int(badge.size()) * 5) << "the digits' width in pixels";
        }
    }
}

// The side follows the desktop: a palette that turns dark while the app runs
// turns the side dark (and the icon is drawn again), and the tray's last
// reading, taken under the old scheme, no longer counts.
TEST(TrayPicture, TheSideFollowsAPaletteThatChangesWhileTheAppRuns) {
    const QPalette before = QGuiApplication::palette();
    QPalette light = before;
    light.setColor(QPalette::Window, QColor(0xf0, 0xf0, 0xf0));
    QGuiApplication::setPalette(light);
    TraySideWatcher side;
    ASSERT_FALSE(side.dark());
    int changes = 0, stale = 0;
    QObject::connect(&side, &TraySideWatcher::changed, [&] { ++changes; });
    QObject::connect(&side, &TraySideWatcher::trayReadingStale, [&] { ++stale; });

    QPalette dark = before;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    QGuiApplication::setPalette(dark);
    EXPECT_TRUE(side.dark());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(stale, 0) << "no reading to drop";

    TraySigns read = side.signs();
    read.trayPixels = QColor(0xf5, 0xf5, 0xf5);
    side.setSigns(read);
    EXPECT_FALSE(side.dark()) << "the tray's own light colour wins";
    QGuiApplication::setPalette(light);
    EXPECT_EQ(side.signs().trayPixels, std::nullopt);
    EXPECT_EQ(stale, 1) << "the tray is to be read again";
    QGuiApplication::setPalette(before);
}

// The tray's colour around the icon is the ring's most common lightness: a
// symbol or a badge touching the edge does not change it.
TEST(TrayPicture, TheTraysColourIsReadFromTheRingAroundTheIcon) {
    QImage shot(22, 22, QImage::Format_RGB32);
    shot.fill(QColor(0x2b, 0x2b, 0x2b));
    QPainter p(&shot);
    p.fillRect(QRect(12, 0, 10, 8), QColor(0xff, 0x3b, 0x30));  // a badge at the corner
    p.fillRect(QRect(0, 9, 3, 6), Qt::white);                   // the envelope's edge
    p.end();
    EXPECT_EQ(ringColour(shot), QColor(0x2b, 0x2b, 0x2b));
    EXPECT_FALSE(ringColour(QImage()).isValid());
}

// Which desktop is GNOME Shell, whose top bar is dark in either scheme: any
// entry of XDG_CURRENT_DESKTOP's list may name it, not only the first.
TEST(TrayPicture, GnomeShellIsFoundInAnyEntryOfTheDesktopsList) {
    const char* before = std::getenv("XDG_CURRENT_DESKTOP");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    const struct {
        const char* value;
        bool gnome;
    } cases[] = {
        {"GNOME", true},  {"ubuntu:GNOME", true},     {"GNOME-Classic:GNOME", true}, {"Pop:GNOME:extra", true},
        {"KDE", false},   {"GNOME-Flashback", false}, {"X-Cinnamon", false},         {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            ::setenv("XDG_CURRENT_DESKTOP", c.value, 1);
        else
            ::unsetenv("XDG_CURRENT_DESKTOP");
        TraySideWatcher side;
        EXPECT_EQ(side.signs().gnomeShell, c.gnome);
    }
    if (saved)
        ::setenv("XDG_CURRENT_DESKTOP", saved->c_str(), 1);
    else
        ::unsetenv("XDG_CURRENT_DESKTOP");
}

}  // namespace MenuBarTest_cpp
}  // namespace

namespace {
namespace MenuBarTest_cpp {

// The ink of a tray picture: the median lightness of its solid pixels.
int inkLightness(const QIcon& icon) {
    const QImage image = icon.pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32);
    std::vector<int> solid;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) >= 230) solid.push_back(QColor(image.pixel(x, y)).lightness());
    if (solid.empty()) return -1;
    std::nth_element(solid.begin(), solid.begin() + ptrdiff_t(solid.size() / 2), solid.end());
    return solid[solid.size() / 2];
}

// A palette whose window colour is dark or light, for as long as it lives.
struct PaletteOf {
    QPalette before = QGuiApplication::palette();
    explicit PaletteOf(bool dark) { set(dark); }
    ~PaletteOf() { QGuiApplication::setPalette(before); }
    void set(bool dark) {
        QPalette p = before;
        p.setColor(QPalette::Window, dark ? QColor(0x20, 0x20, 0x20) : QColor(0xf0, 0xf0, 0xf0));
        QGuiApplication::setPalette(p);
    }
};

// The picture the tray shows is drawn in the ink of the tray's side, and
// drawn again when a sign of the side changes: the palette, or the portal's
// colour scheme (1 dark, 2 light, 0 no word).
TEST(TrayPicture, TheIconsPictureIsDrawnAgainInTheInkOfEachNewSide) {
    PaletteOf palette(false);
    auto scheduler = std::make_shared<ManualScheduler>();
    std::vector<QIcon> shown;
    TrayPicture picture(
        panelsymbols::trayIcon, scheduler, [&](const QIcon& icon) { shown.push_back(icon); }, [] { return QRect(); });
    picture.side().setSigns({});  // no sign but the palette, whatever the desktop
    picture.setAppearance({notGrantedSymbol, "", "Corvane"});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_LT(inkLightness(shown.back()), 100) << "a dark ink on a light tray";

    const struct {
        const char* step;
        std::function<void()> act;
        bool dark;
    } steps[] = {
        {"the palette turns dark", [&] { palette.set(true); }, true},
        {"the portal prefers light", [&] { picture.side().setSchemeFromPortal(2); }, false},
        {"the portal prefers dark", [&] { picture.side().setSchemeFromPortal(1); }, true},
        {"the portal says nothing, over a light palette",
         [&] {
             palette.set(false);
             picture.side().setSchemeFromPortal(0);
         },
         false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        const size_t before = shown.size();
        s.act();
        EXPECT_EQ(picture.side().dark(), s.dark);
        ASSERT_GT(shown.size(), before) << "drawn again";
        const int ink = inkLightness(shown.back());
        if (s.dark)
            EXPECT_GT(ink, 155) << "a light ink on a dark tray";
        else
            EXPECT_LT(ink, 100) << "a dark ink on a light tray";
    }
}

// Once the icon is in the tray, the tray around it is read, tried a few
// times while the tray has no place for it; and read anew when the desktop's
// scheme changes, as the old reading no longer counts.
TEST(TrayPicture, TheTrayIsReadUntilItPlacesTheIconAndAgainAfterTheSchemeChanges) {
    PaletteOf palette(false);
    auto scheduler = std::make_shared<ManualScheduler>();
    int asked = 0;
    TrayPicture picture(
        panelsymbols::trayIcon, scheduler, [](const QIcon&) {},
        [&] {
            ++asked;
            return QRect();
        });
    picture.start();
    for (int i = 0; i < 10; ++i) scheduler->advance(1s);
    EXPECT_EQ(asked, 5) << "tried five times, a moment apart";
    EXPECT_EQ(scheduler->pendingTimers(), 0u);

    TraySigns read = picture.side().signs();
    read.trayPixels = QColor(0x20, 0x20, 0x20);
    picture.side().setSigns(read);
    palette.set(true);
    scheduler->advance(1s);
    EXPECT_EQ(asked, 6) << "read again after the scheme changed";
}

TEST(AppLaunch, TheDutiesRunInOrderAndTheWelcomeWaitsForTheMoveOffer) {
    struct Case {
        const char* name;
        MoveOutcome move;
        bool needsWelcome;
        Calls expected;
    };
    const Case cases[] = {
        {"first launch from Applications", MoveOutcome::notOffered, true, {"launched", "move", "welcome"}},
        {"offer declined", MoveOutcome::declined, true, {"launched", "move", "welcome"}},
        {"move failed", MoveOutcome::failed, true, {"launched", "move", "welcome"}},
        {"moved: the new copy welcomes", MoveOutcome::moved, true, {"launched", "move"}},
        {"welcome done before", MoveOutcome::notOffered, false, {"launched", "move"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Calls calls;
        auto log = std::make_shared<RecordingLog>();
        AppDelegate::Duties duties;
        duties.log = log;
        duties.offerMove = [&] {
            calls.push_back(log->lines == std::vector<std::string>{"notice: launched"} ? "launched" : "no log line");
            calls.push_back("move");
            return c.move;
        };
        duties.needsWelcome = [&] { return c.needsWelcome; };
        duties.showWelcome = [&] { calls.push_back("welcome"); };
        duties.stopServer = [&] { calls.push_back("stop server"); };
        AppDelegate delegate(std::move(duties));
        delegate.didFinishLaunching();
        EXPECT_EQ(calls, c.expected);
    }
}

TEST(AppLaunch, QuittingStopsTheServerOnceHoweverOftenItIsAsked) {
    int stops = 0;
    AppDelegate::Duties duties;
    duties.log = std::make_shared<RecordingLog>();
    duties.stopServer = [&] { ++stops; };
    AppDelegate delegate(std::move(duties));
    delegate.willTerminate();
    delegate.willTerminate();
    EXPECT_EQ(stops, 1);
}

}  // namespace MenuBarTest_cpp
}  // namespace
