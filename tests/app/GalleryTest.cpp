// Every gallery fixture, rendered here in the test's own process as the
// gallery renders it: the texts a person sees equal the list beside the
// fixture, every text element shows its text as plain text, and the engine
// warns about nothing. Then the walks themselves: reading order, and the
// plain-text check catching each way markup can slip in.

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Gallery/Preview.hpp"
#include "Kit/CardLook.hpp"
#include "Kit/RenderProbe.hpp"
#include "Kit/ShownTexts.hpp"
#include "Kit/ViewKit.hpp"
#include "QmlScene.hpp"
#include "System/Accessibility.hpp"
#include "ViewFixtures.hpp"

using namespace corvane::app;
using namespace corvane::app::gallery;
using namespace corvane::app::test;

namespace {
namespace GalleryTest_cpp {

// The system's own constant strings that may carry markup, by objectName.
const QSet<QString> styledAllowList = {"assistant.detail.hint"};

using Fixture = GalleryCase;

// Reads one expected text per line. A file that can't be opened gives a single line naming it, so
// the comparison in the fixture test fails with the missing file's name instead of passing against
// an empty list.
QStringList expectedTexts(const std::string& name) {
    QFile file(galleryDir + "/" + QString::fromStdString(name) + ".txt");
    if (!file.open(QIODevice::ReadOnly)) return {QStringLiteral("(no %1.txt)").arg(QString::fromStdString(name))};
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    // A closing newline leaves an empty last piece: "a\nb\n" splits into "a", "b" and "". Just
    // that one is dropped, so an empty file means no texts at all and a further blank line at the
    // end would count as an expected text.
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines;
}

// Used for the failure message alone: one line per offending element, with its type, object name,
// format number and text.
std::string describe(const std::vector<StyledText>& styled) {
    std::string out;
    for (const auto& s : styled) {
        out += "\n  " + s.type.toStdString() + " \"" + s.objectName.toStdString() + "\" format " +
               std::to_string(s.format) + ": " + s.text.toStdString();
    }
    return out;
}

class GalleryFixture : public ::testing::TestWithParam<Fixture> {};

TEST_P(GalleryFixture, ShowsItsTextsAllAsPlainText) {
    const Fixture& f = GetParam();
    Preview preview(galleryDir + "/" + QString::fromStdString(f.name) + ".json", f.view);
    // Rendering comes before the walks, here and in the tests below that discard the picture, so
    // the items are examined as they were drawn.
    const QImage picture = preview.grab();
    EXPECT_FALSE(picture.isNull());
    QQuickItem* root = preview.window().contentItem();
    EXPECT_EQ(visibleTexts(root), expectedTexts(f.name));
    const auto styled = styledTexts(root, styledAllowList);
    EXPECT_TRUE(styled.empty()) << "text elements that would read markup:" << describe(styled);
    // Compared as a list rather than by its size, so a failure prints the warnings themselves.
    EXPECT_EQ(preview.warnings(), QStringList());
}

}  // namespace GalleryTest_cpp
}  // namespace

namespace {
namespace GalleryTest_cpp {

// Each fixture becomes a test of its own. GoogleTest needs these names to be unique and made of
// letters, digits and underscores, so a fixture's name goes through galleryCaseTestName first.
INSTANTIATE_TEST_SUITE_P(Gallery, GalleryFixture, ::testing::ValuesIn(galleryCases()),
                         [](const ::testing::TestParamInfo<Fixture>& info) { return galleryCaseTestName(info.param); });

// Works from the expected text files and renders nothing. One fixture with markup-looking text is
// enough for the whole gallery, while each view needs at least one fixture.
TEST(Gallery, EveryViewHasAFixtureWithMarkupLookingText) {
    std::map<QString, int> perView;
    bool markup = false;
    for (const Fixture& f : galleryCases()) {
        ++perView[f.view];
        const QStringList texts = expectedTexts(f.name);
        // The image tag has to be a whole line of the list, whereas the bold tag may sit anywhere
        // within a line, hence the join before searching.
        markup = markup ||
                 (texts.contains(R"(<img src="http://127.0.0.1:9/x">)") || texts.join('\n').contains("<b>bold</b>"));
    }
    // Looking up a view that no fixture counted inserts a zero, so it fails here under its own
    // name.
    for (const QString& view : Preview::views()) EXPECT_GT(perView[view], 0) << view.toStdString();
    EXPECT_TRUE(markup);
}

// What the action buttons' fixture shows beyond its texts: the names a
// screen reader hears, the colours of success and failure, a failure cut to
// one line, the spinner only while working.
TEST(Gallery, ActionButtonsInEachState) {
    Preview preview(galleryDir + "/ActionButtonGallery.states.json", "ActionButtonGallery");
    preview.grab();
    // Both helpers search afresh on each call: button finds a control by its probe name, and part
    // looks inside that control, because the inner names such as "actionButton.text" are shared by
    // all the buttons.
    auto button = [&](const char* probe) { return findItem(preview.view(), probe); };
    auto part = [&](const char* probe, const char* name) { return findItem(button(probe), name); };
    // A button is disabled while working and after success, but stays enabled after a failure so
    // that it can be pressed again. Its accessible name carries the state as well: "Refresh,
    // working" while it works, and the whole reason after "Failed: ", even though the visible line
    // is cut.
    struct Case {
        const char* probe;
        QString accessibleName;
        bool enabled;
        bool spinner;
    } cases[] = {
        {"gallery.idle", "Save key", true, false},
        {"gallery.idleText", "<b>bold</b>", true, false},
        {"gallery.iconOnly", "Refresh", true, false},
        {"gallery.working", "Refresh, working", false, true},
        {"gallery.succeeded", "Saved", false, false},
        {"gallery.failed",
         R"(Failed: <img src="http://127.0.0.1:9/x"> refused the connection because the server program could not be found)",
         true, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(button(c.probe)) << c.probe;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button(c.probe));
        ASSERT_TRUE(accessible) << c.probe;
        EXPECT_EQ(accessible->text(QAccessible::Name), c.accessibleName) << c.probe;
        EXPECT_EQ(button(c.probe)->isEnabled(), c.enabled) << c.probe;
        EXPECT_EQ(part(c.probe, "actionButton.spinner")->isVisible(), c.spinner) << c.probe;
    }
    // QML keeps colours to 8 bits a channel.
    auto colour = [&](const char* probe, const char* name) {
        // Both sides are compared as packed 8-bit values, because QColor's own equality also looks
        // at the finer channel values it stores.
        return part(probe, name)->property("color").value<QColor>().rgba();
    };
    const QRgb green = KitLook::toQColor(look::systemGreen(look::Scheme::light)).rgba();
    const QRgb red = KitLook::toQColor(look::systemRed(look::Scheme::light)).rgba();
    EXPECT_EQ(colour("gallery.succeeded", "actionButton.text"), green);
    EXPECT_EQ(colour("gallery.succeeded", "actionButton.symbol"), green);
    EXPECT_EQ(colour("gallery.failed", "actionButton.text"), red);
    EXPECT_EQ(colour("gallery.failed", "actionButton.symbol"), red);
    QQuickItem* reason = part("gallery.failed", "actionButton.text");
    EXPECT_EQ(reason->property("lineCount").toInt(), 1);
    EXPECT_TRUE(reason->property("truncated").toBool()) << "the long reason is cut, not wrapped";
    RenderProbeStore probes;
    // Frames have to be collected before one can be looked up by name. The check after this keeps
    // the failed button's right edge inside the window, so the long reason is cut rather than
    // pushing the button out.
    probes.collect(preview.window().contentItem());
    EXPECT_LE(probes.frame("gallery.failed")->right(), preview.window().width());
}

TEST(Gallery, TheUpdateButtonWithoutAnUpdaterIsDisabled) {
    Preview preview(galleryDir + "/CheckForUpdatesView.no-updater.json", "CheckForUpdatesView");
    preview.grab();
    // value(0) gives null when the view has no children, so the assertion below reports it instead
    // of an index running out of range.
    QQuickItem* control = preview.view()->childItems().value(0);
    ASSERT_TRUE(control);
    EXPECT_FALSE(control->isEnabled());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name), "Check for updates");
}

// The Kestrel switch's privacy line while off names what is never sent to
// Kestrel: with fonts wider than the Mac's it wraps rather than lose that end.
TEST(Gallery, ThePrivacyLineWhileOffKeepsItsEnd) {
    Preview preview(galleryDir + "/StatusView.triage-off.json", "StatusView");
    preview.grab();
    QQuickItem* line = findItem(preview.view(), "triage.switch.privacy");
    ASSERT_TRUE(line);
    // The text property holds the full sentence even when the drawn line is cut, so truncation is
    // checked separately. The number of lines is left free and appears just in the failure
    // message.
    EXPECT_EQ(line->property("text").toString(), "Off: sorting runs on this computer and nothing is sent to Kestrel.");
    EXPECT_FALSE(line->property("truncated").toBool())
        << "shown in " << line->property("lineCount").toInt() << " line(s) of " << line->width() << " px";
}

// Three refusals, all thrown from the constructor: an unknown view, a fixture that belongs to a
// different view, and a file that doesn't exist.
TEST(Gallery, RefusesWhatItCannotShow) {
    EXPECT_THROW(Preview(galleryDir + "/ActionButtonGallery.states.json", "NoSuchView"), PreviewError);
    EXPECT_THROW(Preview(galleryDir + "/ActionButtonGallery.states.json", "NeuCardGallery"), PreviewError)
        << "a fixture of another view";
    EXPECT_THROW(Preview(galleryDir + "/missing.json", "NeuCardGallery"), PreviewError);
}

}  // namespace GalleryTest_cpp
}  // namespace

// The walks over a small scene of their own.
class GalleryWalk : public test::QmlScene {
protected:
    // Hides the base class's load so that each scene gets a 400 by 300 window. The walk leaves out
    // what lies beyond it: the text at y 900 is expected to be missing.
    void load(const char* qml) {
        QmlScene::load(qml);
        window.resize(400, 300);
    }
};

namespace {
namespace GalleryTest_cpp {

// Texts whose heights overlap count as one row and are then ordered by x: "left, a little lower"
// at y 44 precedes "right" at y 40, while "tall" at y 200 precedes "beside it" at y 215. Hidden,
// transparent, empty and out-of-window texts are dropped.
TEST_F(GalleryWalk, TextsReadTopToBottomThenLeftToRight) {
    load(R"(
import QtQuick
Item {
    Text { x: 200; y: 40; text: "right"; textFormat: Text.PlainText }
    Text { x: 10; y: 44; text: "left, a little lower"; textFormat: Text.PlainText }
    Text { x: 10; y: 10; text: "first\nline"; textFormat: Text.PlainText }
    Text { x: 10; y: 90; text: "hidden"; visible: false; textFormat: Text.PlainText }
    Item { opacity: 0; Text { x: 10; y: 100; text: "transparent"; textFormat: Text.PlainText } }
    Text { x: 10; y: 900; text: "below the window"; textFormat: Text.PlainText }
    Text { x: 10; y: 120; text: ""; textFormat: Text.PlainText }
    TextInput { x: 10; y: 150; text: "secret"; echoMode: TextInput.Password; passwordCharacter: "*" }
    Text { x: 10; y: 200; font.pixelSize: 40; text: "tall"; textFormat: Text.PlainText }
    Text { x: 100; y: 215; text: "beside it"; textFormat: Text.PlainText }
}
)");
    // A line break inside a text comes back as a backslash and an n, which keeps one text to one
    // line in the expected files. The password field yields what is drawn, six stars for "secret",
    // and not its content.
    EXPECT_EQ(visibleTexts(window.contentItem()),
              (QStringList{"first\\nline", "left, a little lower", "right", "******", "tall", "beside it"}));
}

// A Text with no format set is reported because Qt's default guesses markup from the content.
// TextEdit defaults to plain text and TextInput has no markup mode, so those two stay out of the
// result, and the heading is exempted by its object name.
TEST_F(GalleryWalk, ThePlainTextCheckFindsEveryWayMarkupCanBeRead) {
    load(R"(
import QtQuick
import QtQuick.Controls
Item {
    Text { objectName: "plain"; text: "<b>a</b>"; textFormat: Text.PlainText }
    Text { objectName: "default"; text: "<b>a</b>" }
    Label { objectName: "styled"; text: "b"; textFormat: Text.StyledText }
    TextEdit { objectName: "rich"; text: "c"; textFormat: TextEdit.RichText }
    TextEdit { objectName: "plainEdit"; text: "<i>d</i>" }
    TextInput { objectName: "input"; text: "<i>e</i>" }
    Text { objectName: "constant.heading"; text: "<b>Corvane</b>"; textFormat: Text.StyledText }
    Button {
        objectName: "button"
        text: "f"
        ToolTip { text: "g" }
    }
}
)");
    const auto styled = styledTexts(window.contentItem(), {"constant.heading"});
    QStringList found;
    // The rich text edit's text reads back as a whole HTML document.
    for (const auto& s : styled) found << (s.objectName == "rich" ? s.objectName : s.text);
    // Sorting makes the comparison independent of the order in which the walk meets the items.
    // "<b>a</b>" is expected once, from the element without a format; the plain one with the same
    // text must not add a second.
    found.sort();
    EXPECT_EQ(found, (QStringList{"<b>a</b>", "b", "f", "g", "rich"}))
        << "a control's own label and a hidden tooltip's text count too";
}

}  // namespace GalleryTest_cpp
}  // namespace
