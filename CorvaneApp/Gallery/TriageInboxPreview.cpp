/*
 * Turns a fixture's JSON into a triage inbox window model that shows one fixed state. The JSON is
 * first read into a plain TriageFixture, where an unknown key, section title or decision id ends
 * the reading with an exception; only then are the scan model and, over it, the window model made
 * and filled. Items are read before the decisions and the card, which name items by id and keep
 * copies of them. The keyboard's row is looked for last, among the rows the filled window lists.
 */
#include "TriageInboxPreview.hpp"

#include <QJsonArray>

#include <algorithm>

#include "Clock.hpp"
#include "Gallery/FixtureReader.hpp"
#include "MailRecords.hpp"
#include "Triage.hpp"
#include "TriageInbox/TriageInboxListModel.hpp"
#include "TriageInbox/TriageInboxModel.hpp"
#include "TriageInbox/TriageInboxSections.hpp"
#include "TriageInbox/TriageInboxTexts.hpp"
#include "TriageInbox/TriageInboxWindowModel.hpp"
#include "TriageInbox/TriageViews.hpp"
#include "TriageInbox/TriageWording.hpp"

namespace corvane::app::gallery {

namespace {
namespace TriageInboxPreview_cpp {

std::optional<std::chrono::system_clock::time_point> optionalTime(const QJsonObject& in, const char* key,
                                                                  const QString& where) {
    if (!in.contains(QLatin1String(key))) return std::nullopt;
    return time(in, key, where);
}

// The result is dereferenced without a further check, so refuse must leave by an exception and
// never return.
InboxSection section(const std::string& title, const QString& where) {
    auto s = sectionFromTitle(title);
    if (!s) refuse(QStringLiteral("%1: no section titled \"%2\"").arg(where, QString::fromStdString(title)));
    return *s;
}

// Kind, source, confidence and model fall back to person, kestrel, 0.9 and kestrel-1 when their
// keys are missing. The scores reach the constructor as bare numbers, and action comes last, after
// decidedAt, so their order here must follow the constructor's.
Triage verdict(const QJsonObject& v, const QString& where) {
    onlyKeys(v, {"kind", "needsReply", "action", "urgency", "confidence", "source", "model", "decidedAt"}, where);
    auto kind = triageKind(text(v, "kind", where, "person"));
    auto source = triageSource(text(v, "source", where, "kestrel"));
    if (!kind || !source) refuse(where + QStringLiteral(": unknown kind or source"));
    return Triage(*kind, number(v, "needsReply", where), number(v, "urgency", where),
                  number(v, "confidence", where, 0.9), *source, text(v, "model", where, "kestrel-1"),
                  time(v, "decidedAt", where), number(v, "action", where));
}

// An entry can stand for several messages. One with id 10, subject Hi and copies 3 gives ids 10,
// 11 and 12, subjects Hi, Hi 2 and Hi 3, and dates 0, 24 and 48 hours before the one given.
std::vector<ThreadItem> items(const QJsonArray& list) {
    std::vector<ThreadItem> out;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString where = QStringLiteral("items[%1]").arg(i);
        const QJsonObject o = entry(list, i, "items");
        onlyKeys(o, {"id", "account", "subject", "from", "date", "snippet", "verdict", "skip", "copies"}, where);
        ThreadItem item;
        item.messageID = static_cast<int64_t>(number(o, "id", where));
        item.accountID = text(o, "account", where, "ACC1");
        item.subject = text(o, "subject", where);
        item.counterpart = text(o, "from", where);
        item.date = time(o, "date", where);
        if (o.contains("snippet")) item.redactedSnippet = text(o, "snippet", where);
        if (o.contains("verdict")) item.triage = verdict(object(o, "verdict", where), where + ".verdict");
        if (o.contains("skip")) {
            auto reason = TriageSkipReason::fromRaw(text(o, "skip", where));
            if (!reason) refuse(where + QStringLiteral(": unknown skip reason"));
            item.triageSkip = *reason;
        }
        // With copies 0 or less the entry adds no message, though its values have been read by
        // then.
        const auto copies = static_cast<int64_t>(number(o, "copies", where, 1));
        for (int64_t k = 0; k < copies; ++k) {
            ThreadItem copy = item;
            copy.messageID += k;
            if (k > 0) copy.subject += " " + std::to_string(k + 1);
            copy.date -= std::chrono::hours(24 * k);
            out.push_back(std::move(copy));
        }
    }
    return out;
}

// Looks the message up among the items already read and keeps a copy of it. Numbered copies can be
// named too: with id 10 and copies 3, a decision on 12 finds the third. When two items share an
// id, the first in the list is taken.
TriageDecision decision(const QJsonObject& o, const std::vector<ThreadItem>& all, const QString& where) {
    onlyKeys(o, {"id", "new"}, where);
    const auto id = static_cast<int64_t>(number(o, "id", where));
    auto it = std::find_if(all.begin(), all.end(), [id](const ThreadItem& i) { return i.messageID == id; });
    if (it == all.end()) refuse(QStringLiteral("%1: no item %2").arg(where).arg(id));
    return {*it, flag(o, "new", where)};
}

// The gallery never scans.
class NoSource final : public TriageSource {
public:
    std::vector<ThreadItem> triageInbox(int64_t, const TriageSource::Progress&, CancelToken*) override { return {}; }
};

}  // namespace TriageInboxPreview_cpp
}  // namespace

TriageFixture readTriageFixture(const QJsonObject& fixture) {
    const QJsonObject triage = object(fixture, "triage", "fixture");
    onlyKeys(triage,
             {"now", "triageActive", "scan", "items", "decisions", "card", "pendingFlashes", "view", "settingsChanged"},
             "triage");
    const QString where = QStringLiteral("triage");

    TriageFixture out;
    // Without now the time is a constant, 1,800,000,000 seconds after the clock's epoch, so what
    // depends on it comes out the same on each run.
    out.now = triage.contains("now") ? std::chrono::system_clock::time_point(time(triage, "now", where))
                                     : std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    out.triageActive = flag(triage, "triageActive", where);
    // The scan ran with Kestrel off, since switched on with a key and an account.
    if (flag(triage, "settingsChanged", where)) {
        out.scan.settings = TriageSettings{};
        // ACC1 is also the account given to items that name none. Without settingsChanged,
        // out.settings stays empty and triageInboxPreview does not call setTriageSettings.
        out.settings = TriageSettings{true, "key", {"ACC1"}};
    }
    TriageInboxModel::PreviewState& state = out.scan;
    state.items = TriageInboxPreview_cpp::items(array(triage, "items", where));
    const QJsonObject s = object(triage, "scan", where);
    onlyKeys(s,
             {"scanning", "stopped", "finished", "processed", "total", "freshKestrelCount", "cachedKestrelCount",
              "problem", "notKept", "startedAt", "endedAt"},
             "triage.scan");
    // Flags and counts are taken as given, with no check against each other or against the items:
    // processed 40 of total 200 can be shown over three messages.
    state.scanning = flag(s, "scanning", "triage.scan");
    state.stopped = flag(s, "stopped", "triage.scan");
    state.finished = flag(s, "finished", "triage.scan");
    state.processed = static_cast<int64_t>(number(s, "processed", "triage.scan"));
    state.total = static_cast<int64_t>(number(s, "total", "triage.scan"));
    state.freshKestrelCount = static_cast<int64_t>(number(s, "freshKestrelCount", "triage.scan"));
    state.cachedKestrelCount = static_cast<int64_t>(number(s, "cachedKestrelCount", "triage.scan"));
    if (s.contains("problem")) state.problem = text(s, "problem", "triage.scan");
    if (s.contains("notKept")) state.notKept = text(s, "notKept", "triage.scan");
    state.scanStartedAt = TriageInboxPreview_cpp::optionalTime(s, "startedAt", "triage.scan");
    state.scanEndedAt = TriageInboxPreview_cpp::optionalTime(s, "endedAt", "triage.scan");
    const QJsonArray decisions = array(triage, "decisions", where);
    for (qsizetype i = 0; i < decisions.size(); ++i)
        state.decisions.push_back(TriageInboxPreview_cpp::decision(decisions[i].toObject(), state.items,
                                                                   QStringLiteral("decisions[%1]").arg(i)));
    // The card is looked up in the items by itself, so its message need not be among the
    // decisions.
    if (triage.contains("card"))
        state.card = TriageInboxPreview_cpp::decision(object(triage, "card", where), state.items, "triage.card");
    for (const auto& id : array(triage, "pendingFlashes", where)) state.pendingFlashIDs.insert(id.toInteger());

    const QJsonObject v = object(triage, "view", where);
    const QString inView = QStringLiteral("triage.view");
    onlyKeys(v,
             {"category", "limit", "expandedSections", "expandedSenders", "pages", "showDecisionTrail", "receiptFor",
              "aboutKestrel", "keyboardOn"},
             inView);
    InboxListState& list = out.list;
    if (v.contains("category")) {
        auto category = TriageBucket::fromRaw(text(v, "category", inView));
        if (!category) refuse(QStringLiteral("triage.view: unknown category"));
        list.category = *category;
    }
    if (v.contains("expandedSections")) {
        // A given list replaces the sections open by default rather than adding to them, so an
        // empty array leaves none open; a missing key keeps the default.
        list.expandedSections.clear();
        for (const auto& title : array(v, "expandedSections", inView))
            list.expandedSections.insert(TriageInboxPreview_cpp::section(title.toString().toStdString(), inView));
    }
    for (const auto& id : array(v, "expandedSenders", inView)) list.expandedSenders.insert(id.toString().toStdString());
    const QJsonObject pages = object(v, "pages", inView);
    // The keys are section titles, and an unknown one is refused; a value that is not a whole
    // number reads as 0.
    for (auto it = pages.begin(); it != pages.end(); ++it)
        list.pages[TriageInboxPreview_cpp::section(it.key().toStdString(), inView)] = it.value().toInteger();
    out.limit = static_cast<int64_t>(number(v, "limit", inView, TriageInboxWindowModel::initialLimit));
    out.showDecisionTrail = flag(v, "showDecisionTrail", inView);
    if (v.contains("receiptFor")) out.receiptFor = v.value("receiptFor").toInteger();
    out.aboutKestrel = flag(v, "aboutKestrel", inView);
    if (v.contains("keyboardOn")) {
        const QString inKeyboard = QStringLiteral("triage.view.keyboardOn");
        const QJsonObject on = object(v, "keyboardOn", inView);
        onlyKeys(on, {"section", "sender", "message", "mark"}, inKeyboard);
        // onlyKeys has let no other names through, so a size of one means exactly one of the four.
        // The last branch below relies on this: what is neither section nor sender must be message
        // or mark.
        if (on.size() != 1) refuse(inKeyboard + QStringLiteral(": one of section, sender, message or mark"));
        TriageFixture::KeyboardOn keyboard;
        if (on.contains("section")) {
            keyboard.kind = InboxRow::Kind::section;
            keyboard.key = text(on, "section", inKeyboard);
        } else if (on.contains("sender")) {
            keyboard.kind = InboxRow::Kind::sender;
            keyboard.key = text(on, "sender", inKeyboard);
        } else {
            keyboard.kind = InboxRow::Kind::message;
            // Both keys aim at a message's row: a mark of 7 gives messageID 7 with mark true, a
            // message of 7 the same id with mark false.
            keyboard.mark = on.contains("mark");
            keyboard.messageID = static_cast<int64_t>(number(on, keyboard.mark ? "mark" : "message", inKeyboard));
        }
        out.keyboardOn = keyboard;
    }
    return out;
}

// Makes both models with owner as their parent, so they go when it is deleted. The scan and list
// of the fixture are moved into the models and must not be read here afterwards.
QVariantMap triageInboxPreview(const QJsonObject& fixture, QObject* owner, std::shared_ptr<Scheduler> scheduler) {
    TriageFixture in = readTriageFixture(fixture);
    auto clock = std::make_shared<ManualClock>(in.now);
    auto* scan = new TriageInboxModel(std::make_shared<TriageInboxPreview_cpp::NoSource>(), scheduler, clock, owner);
    scan->showStateForPreview(std::move(in.scan));

    auto* window =
        new TriageInboxWindowModel(scan, false, std::make_shared<triagetext::DateWords>("en_US", "UTC"), owner);
    window->setTriageActive(in.triageActive);
    if (in.settings) window->setTriageSettings(*in.settings);
    window->setLimit(in.limit);
    window->setStateForPreview(std::move(in.list), in.showDecisionTrail, in.receiptFor, in.aboutKestrel);
    if (in.keyboardOn) {
        // Searched after setLimit and setStateForPreview, so the rows are those that the fixture's
        // own choices leave in the list. A row that is not among them ends in the refusal below.
        const auto& rows = window->list()->rows();
        const auto on = std::find_if(rows.begin(), rows.end(), [&](const InboxRow& row) {
            // The kind is compared first because key and messageID are filled only for their own
            // kind; messageID stays 0 for a section or sender.
            if (row.kind != in.keyboardOn->kind) return false;
            switch (row.kind) {
                case InboxRow::Kind::section:
                    return sectionTitle(row.section) == in.keyboardOn->key;
                case InboxRow::Kind::sender:
                    return row.text == in.keyboardOn->key;
                case InboxRow::Kind::message:
                    return row.item.messageID == in.keyboardOn->messageID;
                case InboxRow::Kind::more:
                    return false;
            }
            return false;
        });
        if (on == rows.end()) refuse(QStringLiteral("triage.view.keyboardOn: no such row in the list"));
        window->setKeyboardForPreview(static_cast<int>(on - rows.begin()), in.keyboardOn->mark);
    }
    return {{"inbox", QVariant::fromValue<QObject*>(window)}};
}

}  // namespace corvane::app::gallery
