// The Ask window on screen, beyond the gallery's texts: the flow layout's
// placement rule and the item that applies it, the render probes of the
// window's controls, and an answer whose Markdown names an image and links:
// it shows as styled plain text, and nothing is fetched.

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QThreadPool>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "AppFakes.hpp"
#include "Ask/AskViews.hpp"
#include "Ask/FlowLayout.hpp"
#include "Gallery/Preview.hpp"
#include "Kit/RenderProbe.hpp"
#include "Kit/SymbolDrawing.hpp"
#include "Kit/ViewKit.hpp"
#include "System/Accessibility.hpp"
#include "TestSupport.hpp"
#include "ViewFixtures.hpp"

using namespace corvane::app;
using namespace corvane::app::gallery;
using namespace corvane::app::test;

namespace {
namespace AskViewTest_cpp {

// Lets the expected origins be written as nested braces of plain numbers, so a whole layout is
// compared in one EXPECT_EQ.
std::vector<QPointF> points(std::initializer_list<std::pair<double, double>> list) {
    std::vector<QPointF> out;
    for (auto [x, y] : list) out.emplace_back(x, y);
    return out;
}

// Every item under root, in the item tree.
void collect(QQuickItem* item, std::vector<QQuickItem*>& out) {
    // The parent goes in before its children, so the list runs depth first, in the order of the
    // tree. Callers may hold several items of one name and pick among them by that order.
    out.push_back(item);
    for (QQuickItem* child : item->childItems()) collect(child, out);
}

// A listener on a free port of 127.0.0.1 that counts who connects. Its own
// port, so that no other test's connection is counted.
class Listener {
public:
    // A constructor has no result to return, so a failure is recorded with ADD_FAILURE and port_
    // stays 0. The test then goes on, already marked as failed.
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Port 0 asks the kernel for a free one. bind does not write its choice into the address,
        // so getsockname has to read it back.
        address.sin_port = 0;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The chain stops at the first call that fails, and its order matters: getsockname can
        // name the port only once bind has run. After listen the kernel completes connections by
        // itself, up to the backlog, so a client counts even while nobody is in accept.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no listener on 127.0.0.1";
            return;
        }
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
        // The kernel hands the port over in network byte order; ntohs turns it into the number
        // that can be written into a URL.
        port_ = ntohs(address.sin_port);
    }
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    // Takes every waiting connection out of the kernel's queue, so a second call would count just
    // those that came after the first.
    int connections() {
        int count = 0;
        // The socket is non-blocking, so accept returns -1 once the queue is empty and the loop
        // ends. On a blocking socket the test would hang here whenever nothing had connected,
        // which is the result it hopes for.
        for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) {
            ++count;
            ::close(c);
        }
        return count;
    }

private:
    // -1 means no socket was opened, and the destructor then has nothing to close.
    int fd_ = -1;
    int port_ = 0;
};

// A copy of a gallery fixture in dir, with every address of 127.0.0.1:9 moved
// to the given port.
QString fixtureAtPort(const QString& name, const QTemporaryDir& dir, int port) {
    // The failures in here are non-fatal ones because GoogleTest's ASSERT macros return without a
    // value, which a function returning a QString cannot do.
    QFile in(galleryDir + "/" + name);
    if (!in.open(QIODevice::ReadOnly)) ADD_FAILURE() << "cannot read " << name.toStdString();
    QByteArray text = in.readAll();
    // The slash after the 9 belongs to the pattern, so a longer port that merely begins with 9,
    // such as 90, is left alone.
    text.replace("127.0.0.1:9/", QStringLiteral("127.0.0.1:%1/").arg(port).toUtf8());
    const QString path = dir.filePath(name);
    QFile out(path);
    // Comparing the count with the text's size catches a short write as well as a failed one. The
    // file is closed when this function returns, so the caller can read the path at once, for as
    // long as dir lives.
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

// ---------------------------------------------------------------------------
// Flow layout

TEST(AskFlowLayout, PlacesRowsByTheRule) {
    // Two items and a gap take 100 + 8 + 100 = 208 of the 250 points. A third would need 316, so
    // it starts a second row.
    const std::vector<QSizeF> three(3, QSizeF(100, 20));
    auto centred = FlowLayout::place(250, 8, true, three);
    // The first row leaves 250 - 208 = 42 points, half of which is 21, and its second item starts
    // at 21 + 100 + 8 = 129. The last item is alone: (250 - 100) / 2 = 75, one row and one gap
    // down at 20 + 8 = 28.
    EXPECT_EQ(centred.origins, points({{21, 0}, {129, 0}, {75, 28}}));
    // The width is the one passed in, not the 208 the widest row uses. The height is 20 + 8 + 20,
    // with no gap after the last row.
    EXPECT_EQ(centred.size, QSizeF(250, 48));
    auto left = FlowLayout::place(250, 8, false, three);
    EXPECT_EQ(left.origins, points({{0, 0}, {108, 0}, {0, 28}}));

    // With no items there is no row and no gap either, so the height is 0 while the width is still
    // the given one.
    auto none = FlowLayout::place(250, 8, true, {});
    EXPECT_TRUE(none.origins.empty());
    EXPECT_EQ(none.size, QSizeF(250, 0));

    // The 300 point item fits no row, so it gets one to itself. Centring would put it at (250 -
    // 300) / 2 = -25, and the rule holds it at 0 instead. The last item then lies at 28 + 30 + 8 =
    // 66 down and (250 - 50) / 2 = 100 across.
    auto wide = FlowLayout::place(250, 8, true, {QSizeF(100, 20), QSizeF(300, 30), QSizeF(50, 10)});
    EXPECT_EQ(wide.origins, points({{75, 0}, {0, 28}, {100, 66}})) << "the wide one alone at 0, even centred";
    EXPECT_EQ(wide.size, QSizeF(250, 76));
}

TEST(AskFlowLayout, TheSampleQuestionsAreLaidOutByTheRule) {
    Preview preview(galleryDir + "/AskView.empty.json", "AskView");
    preview.grab();
    std::vector<QQuickItem*> items;
    collect(preview.window().contentItem(), items);
    auto found = std::find_if(items.begin(), items.end(),
                              [](QQuickItem* i) { return i->objectName() == "ask.empty.questions"; });
    // Stops the test if the name is not in the tree, since the next line dereferences the
    // iterator.
    ASSERT_NE(found, items.end());
    QQuickItem* flow = *found;
    std::vector<QSizeF> sizes;
    std::vector<QPointF> placed;
    for (QQuickItem* child : flow->childItems()) {
        // A Repeater is an item itself and sits among the children it creates. Counted, it would
        // add a sixth size and shift the expected places. The check by class name needs no private
        // Qt header.
        if (child->inherits("QQuickRepeater")) continue;
        // The natural sizes go into the rule and the actual positions are what it must give back.
        // The expectation is worked out from the live items, so it does not depend on how wide the
        // font makes each question.
        sizes.emplace_back(child->implicitWidth(), child->implicitHeight());
        placed.push_back(child->position());
    }
    // Also keeps placed.back() below from being called on an empty list.
    ASSERT_EQ(sizes.size(), 5u);
    const auto expected = FlowLayout::place(flow->width(), 8, true, sizes);
    // QPointF's own comparison allows for rounding; the heights on the next line have to be equal
    // exactly.
    EXPECT_EQ(placed, expected.origins);
    EXPECT_EQ(flow->implicitHeight(), expected.size.height());
    // If all five fitted in one row, the comparison above would pass without ever testing a row
    // break.
    EXPECT_GT(placed.back().y(), 0) << "the five questions take more than one row";
}

}  // namespace AskViewTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// Probes

namespace {
namespace AskViewTest_cpp {

TEST(AskViewProbes, EveryNamedControlIsOnScreen) {
    struct Case {
        const char* fixture;
        std::vector<const char*> probes;
    } cases[] = {
        {"AskView.empty",
         {"ask.toolbar.icon", "ask.toolbar.title", "ask.toolbar.picker", "ask.toolbar.download", "ask.toolbar.voice",
          "ask.toolbar.talk", "ask.toolbar.new", "ask.empty.globe", "ask.empty.title", "ask.empty.body",
          "ask.composer.orb", "ask.composer.field", "ask.composer.text", "ask.composer.mic", "ask.composer.ask"}},
        {"AskView.action-undo", {"ask.action.row", "ask.action.undo"}},
        {"AskView.confirm-one", {"confirm.title", "confirm.list", "confirm.cancel", "confirm.primary"}},
    };
    // Every fixture gets its own window and its own probe store, so a control found in one cannot
    // stand in for one absent from the next.
    for (const auto& c : cases) {
        Preview preview(galleryDir + "/" + c.fixture + ".json", "AskView");
        preview.grab();
        RenderProbeStore probes;
        probes.collect(preview.window().contentItem());
        const QRectF window(0, 0, preview.window().width(), preview.window().height());
        for (const char* name : c.probes) {
            auto frame = probes.frame(name);
            // Fatal, because the frame is dereferenced below: the first probe not found ends the
            // test, and later fixtures are not looked at.
            ASSERT_TRUE(frame) << c.fixture << ": " << name;
            // The whole frame has to lie inside the window; one cut off by an edge fails, one that
            // just touches the edge passes.
            EXPECT_TRUE(window.contains(*frame)) << c.fixture << ": " << name;
            // A frame of no width but some height would still count as contained, so the width is
            // checked by itself.
            EXPECT_GT(frame->width(), 0) << name;
        }
    }
}

// The fixture must show a conversation turn and the composer at once, as the question's edge is
// measured against the Ask button's.
TEST(AskViewProbes, TheComposerLinesUpAndTheQuestionSitsAtTheTrailingEdge) {
    Preview preview(galleryDir + "/AskView.action-undo.json", "AskView");
    preview.grab();
    RenderProbeStore probes;
    probes.collect(preview.window().contentItem());
    const QRectF orb = *probes.frame("ask.composer.orb");
    const QRectF field = *probes.frame("ask.composer.field");
    const QRectF ask = *probes.frame("ask.composer.ask");
    EXPECT_EQ(orb.size(), QSizeF(28, 28));
    // A lower bound, while the gaps beside the field are exact: the field may be taller, but its
    // neighbours stay 8 points away on either side.
    EXPECT_GE(field.height(), 36);
    EXPECT_DOUBLE_EQ(field.left(), orb.right() + 8);
    EXPECT_DOUBLE_EQ(ask.left(), field.right() + 8);
    EXPECT_GE(ask.width(), 44);
    const QRectF question = *probes.frame("ask.turn.question");
    EXPECT_DOUBLE_EQ(question.right(), ask.right()) << "both end 20 points inside the window's edge";
}

}  // namespace AskViewTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// An answer's Markdown

namespace {
namespace AskViewTest_cpp {

TEST(AskViewAnswer, ShowsStylesAsPlainTextAndFetchesNothing) {
    // Comes first because its port has to be known before the fixture is written. Locals go in
    // reverse order, so the window is closed before the folder and the listener behind it.
    Listener listener;
    QTemporaryDir dir;
    Preview preview(fixtureAtPort("AskView.streaming.json", dir, listener.port()), "AskView");
    preview.grab();
    std::vector<QQuickItem*> items;
    collect(preview.window().contentItem(), items);
    // The loop does not stop at a match, so with several visible answers the last one in tree
    // order is tested.
    QQuickItem* answer = nullptr;
    for (QQuickItem* item : items)
        if (item->objectName() == "ask.turn.answer" && item->isVisible()) answer = item;
    ASSERT_TRUE(answer);
    // With PlainText the item interprets no markup in its string. The styles checked below
    // therefore have to come from the character formats of its document.
    EXPECT_EQ(answer->property("textFormat").toInt(), Qt::PlainText);
    const QString text = answer->property("text").toString();
    EXPECT_TRUE(text.contains("she asks you to sign by Friday x")) << text.toStdString();
    EXPECT_FALSE(text.contains("127.0.0.1")) << "no address of the image or the link is shown";
    EXPECT_FALSE(text.contains("**")) << text.toStdString();

    // A Text item has no textDocument property, so this needs an answer that is shown by a
    // TextEdit.
    QTextDocument* document = answer->property("textDocument").value<QQuickTextDocument*>()->textDocument();
    bool bold = false, italic = false, underlined = false;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // A fragment is a run of characters of one format. Asking for its exact text shows that
        // the style covers just those words: bold running on over the next space would make the
        // run "today " and leave the flag false.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            EXPECT_FALSE(format.isImageFormat()) << "no image in the document";
            EXPECT_TRUE(format.anchorHref().isEmpty()) << "no link to follow";
            bold = bold || (format.fontWeight() == QFont::Bold && it.fragment().text() == "today");
            italic = italic || (format.fontItalic() && it.fragment().text() == "Contract renewal");
            underlined = underlined || (format.fontUnderline() && it.fragment().text() == "the thread");
        }
    }
    EXPECT_TRUE(bold);
    EXPECT_TRUE(italic);
    EXPECT_TRUE(underlined);

    // Give a fetch every chance to happen.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Counted last: a connection made at any moment since the listener opened is still waiting in
    // the kernel's queue, even if the client has already gone.
    EXPECT_EQ(listener.connections(), 0) << "something reached the image's or the link's address";
}

}  // namespace AskViewTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The window

namespace {
namespace AskViewTest_cpp {

TEST(AskWindow, OpensAsAskCorvaneAndGoesWhenClosed) {
    corvane::testing::TempDir home;
    const char* previous = std::getenv("HOME");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string previousHome = previous ? previous : "";
    ::setenv("HOME", home.path().c_str(), 1);
    {
        // The inner block makes the app, the engine and the window host go away while HOME still
        // names the temporary folder. HOME is put back only after that.
        test::AppHarness app;
        auto model = app.makeModel();
        AccessibilitySettings settings;
        QQmlEngine engine;
        setUpViewKit(engine, settings);
        // Declared after the model and the engine it refers to, so it is destroyed before them.
        AskWindowHost host(*model, app.defaults, app.workspace, makeQtScheduler(), engine);
        host.open();
        QQuickWindow* window = host.window();
        ASSERT_TRUE(window);
        EXPECT_EQ(window->title(), "Ask Corvane");
        EXPECT_EQ(window->size(), QSize(560, 640));
        EXPECT_EQ(window->minimumSize(), QSize(480, 540));
        host.open();
        EXPECT_EQ(host.window(), window) << "a second open raises the same window";
        // Switched on by hand so that closing has something to change; otherwise the false
        // expected below would hold without the close doing anything.
        app.defaults->bools["Corvane.talkModeOn"] = true;
        window->close();
        // The host lets go of the window through the event loop and not inside close(), so events
        // are run until the pointer is null, for 20 rounds at most.
        for (int i = 0; i < 20 && host.window(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_FALSE(host.window());
        EXPECT_EQ(app.defaults->bools["Corvane.talkModeOn"], false) << "closing the window ends talk mode";
        // The readiness check it started ends on its own, after the window.
        for (int i = 0; i < 3; ++i) {
            // Waits for the worker threads first, then runs the events they posted to this thread.
            // It goes round three times because handling one result may start more work, and all
            // of it must end while the model still exists.
            QThreadPool::globalInstance()->waitForDone(10000);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }
    ::setenv("HOME", previousHome.c_str(), 1);
}

// The toolbar's icons side by side: the Talk figure fills as much of its
// square as the download circle beside it does, and stands in its middle.
TEST(AskToolbarSymbols, TheTalkFigureIsDrawnAtTheSizeOfItsNeighbours) {
    auto inkBox = [](const char* name) {
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents; without the fill, leftover memory could count as
        // ink.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The symbol is drawn in a square of side 1, which the scale stretches over the 64 pixels.
        painter.scale(64, 64);
        EXPECT_TRUE(symbols::paint(painter, name, Qt::black, {symbols::Set::ask})) << name;
        // Ends the painting before the pixels are read.
        painter.end();
        QRect box;
        // Grows the box by one pixel at a time; an empty QRect united with another gives the
        // other. Pixels of alpha 64 or less are left out, so the faint edge of the antialiasing
        // does not widen the box.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if (qAlpha(image.pixel(x, y)) > 64) box |= QRect(x, y, 1, 1);
        return box;
    };
    const QRect neighbour = inkBox("arrow.down.circle");
    for (const char* talk : {"person.wave.2", "person.wave.2.fill"}) {
        const QRect box = inkBox(talk);
        // Relative to the neighbour: if the circle's box were 50 pixels wide, the figure's would
        // need at least 43, as 0.85 × 50 = 42.5.
        EXPECT_GE(box.width(), 0.85 * neighbour.width()) << talk;
        EXPECT_GE(box.height(), 0.85 * neighbour.height()) << talk;
        // Only the height of the middle is compared, within 4 of 64 pixels, a sixteenth of the
        // square.
        EXPECT_NEAR(box.center().y(), neighbour.center().y(), 4) << talk;
    }
}

}  // namespace AskViewTest_cpp
}  // namespace
