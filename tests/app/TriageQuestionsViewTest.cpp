// The Triage section's classifier questions as a person opens them: each
// field shows its question from the first line, also when it is longer than
// the three lines the field shows, and also once the person has typed at the
// end of one and moved on.

#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <chrono>

#include <gtest/gtest.h>

#include "Gallery/Preview.hpp"
#include "Kestrel.hpp"
#include "Panel/MailPanelSource.hpp"
#include "Panel/MailSectionsModel.hpp"
#include "QtPump.hpp"
#include "ViewDriver.hpp"
#include "ViewFixtures.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::gallery;
using namespace corvane::app::test;

namespace {
namespace TriageQuestionsViewTest_cpp {

// The box a text's first line takes, in window coordinates.
QRectF firstLineBox(QQuickItem* edit) {
    QRectF r;
    QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, r), Q_ARG(int, 0));
    return edit->mapRectToScene(QRectF(0, r.y(), edit->width(), r.height()));
}

// The field's own scrolling view, in which the text lies.
QQuickItem* fieldOf(QQuickItem* edit) {
    QQuickItem* field = edit;
    while (field && !field->inherits("QQuickFlickable")) field = field->parentItem();
    return field;
}

TEST(TriageQuestionsView, AQuestionLongerThanItsFieldOpensAtItsFirstLine) {
    // The Triage section closed until the person opens it; its questions'
    // editor closed.
    QTemporaryDir dir;
    const QString fixture = changedFixture(dir, "StatusView.triage-questions", [](QJsonObject& f) {
        QJsonObject panel = f["panel"].toObject();
        QJsonObject opened = panel["opened"].toObject();
        opened["Triage"] = false;
        panel["opened"] = opened;
        QJsonObject mail = panel["mail"].toObject();
        mail.remove("questions");
        panel["mail"] = mail;
        f["panel"] = panel;
    });
    ASSERT_FALSE(fixture.isEmpty());
    Preview preview(fixture, "StatusView");
    preview.grab();
    // Stored wording, which the section takes as it opens: the urgency
    // question runs to six lines.
    auto* panel = preview.view()->property("panel").value<QObject*>();
    auto* mail = panel ? panel->findChild<MailSectionsModel*>() : nullptr;
    ASSERT_TRUE(mail);
    MailSnapshot snapshot = mail->state().snapshot();
    Kestrel::Questions stored = Kestrel::Questions::defaults();
    stored.urgency =
        "How soon does this need attention? Say today when a person waits on an answer, this week when a date is "
        "named, and later for the rest. A bill counts by its due date, a meeting by its day, a delivery by when it "
        "arrives. Newsletters are always later.";
    snapshot.config.triageQuestions = stored;
    mail->state().set(snapshot);

    // The section and the editor open to their end before the next click.
    AnimationClock clock;
    ViewDriver driver(preview.window());
    ASSERT_TRUE(driver.click("section.Triage.header"));
    ASSERT_TRUE(corvane::testing::pumpUntil("the section's content", [&] {
        clock.run(std::chrono::milliseconds(16));
        driver.frame();
        return driver.find("triage.questions.toggle") != nullptr;
    }));
    clock.run(std::chrono::seconds(1));
    driver.frame();
    QQuickItem* toggle = driver.need("triage.questions.toggle");
    ASSERT_TRUE(toggle);
    driver.reveal(toggle);
    ASSERT_TRUE(driver.click(toggle));
    clock.run(std::chrono::seconds(1));
    driver.frame();

    auto firstLinesShow = [&] {
        for (const char* name : {"questionKind", "questionNeedsReply", "questionActionRequired", "questionUrgency"}) {
            SCOPED_TRACE(name);
            QQuickItem* edit = driver.need(QStringLiteral("triage.question.") + name);
            ASSERT_TRUE(edit);
            // The panel scrolled to the field; the field itself left as it is.
            driver.reveal(fieldOf(edit));
            driver.frame();
            const QRectF shown = ViewDriver::visibleBox(edit);
            const QRectF first = firstLineBox(edit);
            EXPECT_GE(shown.intersected(first).height(), first.height() - 0.5)
                << "the first line shows: " << shown.top() << " to " << shown.bottom() << ", the line at "
                << first.top();
        }
    };
    {
        SCOPED_TRACE("opened");
        firstLinesShow();
    }
    QQuickItem* urgency = driver.need("triage.question.questionUrgency");
    ASSERT_TRUE(urgency);
    ASSERT_GT(urgency->property("lineCount").toInt(), 3) << "longer than its field";

    // The person adds a sentence at its end, which the field scrolls to,
    // moves on with Tab, and closes the panel; then opens it again.
    ASSERT_TRUE(driver.click(urgency));
    driver.key(Qt::Key_End, Qt::ControlModifier);
    driver.type(" Ask when unsure.");
    driver.frame();
    ASSERT_FALSE(firstLineBox(urgency).intersects(ViewDriver::visibleBox(urgency)))
        << "the end in sight as it is typed";
    driver.key(Qt::Key_Tab);
    ASSERT_FALSE(urgency->hasActiveFocus());
    preview.window().hide();
    preview.window().show();
    driver.frame();
    SCOPED_TRACE("opened again");
    firstLinesShow();
}

}  // namespace TriageQuestionsViewTest_cpp
}  // namespace
