// The Triage section's classifier questions as a person opens them: each
// field shows its stored question from the first line, also when it is
// longer than the three lines the field shows.

#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "Gallery/Preview.hpp"
#include "Kestrel.hpp"
#include "Panel/MailPanelSource.hpp"
#include "Panel/MailSectionsModel.hpp"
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

TEST(TriageQuestionsView, AStoredQuestionLongerThanItsFieldOpensAtItsFirstLine) {
    // The Triage section closed until the person opens it.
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
    // Stored wording: the urgency question runs to six lines.
    auto* panel = preview.view()->property("panel").value<QObject*>();
    auto* mail = panel ? panel->findChild<MailSectionsModel*>() : nullptr;
    ASSERT_TRUE(mail);
    MailSnapshot snapshot = mail->state().snapshot();
    const Kestrel::Questions defaults = Kestrel::Questions::defaults();
    snapshot.config.triageQuestions =
        Kestrel::Questions(defaults.kind, defaults.needsReply,
                           "How soon does this need attention? Say today when a person waits on an answer, this week "
                           "when a date is named, and later for the rest. A bill counts by its due date, a meeting by "
                           "its day, a delivery by when it arrives. Newsletters are always later.",
                           defaults.actionRequired);
    mail->state().set(snapshot);

    ViewDriver driver(preview.window());
    ASSERT_TRUE(driver.click("section.Triage.header"));
    driver.frame();
    QQuickItem* toggle = driver.need("triage.questions.toggle");
    ASSERT_TRUE(toggle);
    driver.reveal(toggle);
    ASSERT_TRUE(driver.click(toggle));
    driver.frame();

    for (const char* name : {"questionKind", "questionNeedsReply", "questionActionRequired", "questionUrgency"}) {
        SCOPED_TRACE(name);
        QQuickItem* edit = driver.need(QStringLiteral("triage.question.") + name);
        ASSERT_TRUE(edit);
        driver.reveal(edit);
        driver.frame();
        const QRectF shown = ViewDriver::visibleBox(edit);
        const QRectF first = firstLineBox(edit);
        EXPECT_GE(shown.intersected(first).height(), first.height() - 0.5)
            << "the first line shows: " << shown.top() << " to " << shown.bottom() << ", the line at " << first.top();
    }
    QQuickItem* urgency = driver.need("triage.question.questionUrgency");
    ASSERT_TRUE(urgency);
    EXPECT_GT(urgency->property("lineCount").toInt(), 3) << "longer than its field";
}

}  // namespace TriageQuestionsViewTest_cpp
}  // namespace
