// The flattened section list: which rows the messages and the window's
// choices give, and how the list model gets from one list to the next by
// keyed removals, moves and inserts, never a reset. A mirror follows the
// model's signals alone and must always end equal to the model's rows.

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "TriageFakes.hpp"
#include "TriageInbox/TriageInboxListModel.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;

namespace {
namespace TriageInboxListModelTest_cpp {

using Kind = Triage::Kind;

ThreadItem ranked(int64_t id, Kind kind, double action, double urgency, double reply, std::string sender = "",
                  int64_t secondsAgo = 0) {
    VerdictFields v;
    v.kind = kind;
    v.requiresAction = action;
    v.urgency = urgency;
    v.needsReply = reply;
    if (sender.empty()) sender = "Sender " + std::to_string(id) + " <s" + std::to_string(id) + "@example.com>";
    return message(id, verdict(v), std::nullopt, std::move(sender), secondsAgo);
}

// Follows a model by its signals, as a view would.
class Mirror {
public:
    // Starts with no keys and reads none from the model, so it must be attached while the model is
    // still empty. The slots capture this and hang on context_, a member, so they are cut off when
    // the mirror goes; the model has to outlive it.
    explicit Mirror(TriageInboxListModel& model) : model_(model) {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &context_,
                         [this](const QModelIndex&, int first, int last) {
                             ++inserts;
                             // The keys are read back during the signal, so the model must already
                             // hold the new rows in their places when it emits. Going up from
                             // first puts each key at its final index.
                             for (int i = first; i <= last; ++i) keys.insert(keys.begin() + i, key(i));
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &context_,
                         [this](const QModelIndex&, int first, int last) {
                             ++removals;
                             keys.erase(keys.begin() + first, keys.begin() + last + 1);
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, &context_,
                         [this](const QModelIndex&, int first, int last, const QModelIndex&, int to) {
                             ++moves;
                             std::vector<QString> moved(keys.begin() + first, keys.begin() + last + 1);
                             keys.erase(keys.begin() + first, keys.begin() + last + 1);
                             // Qt gives the target as a row before the move, so a move down must
                             // subtract the rows just erased. With A B C D, moving rows 0 to 1 to
                             // row 4 leaves C D, and 4 - 2 = 2 gives C D A B; a move up needs no
                             // correction.
                             const int at = to > last ? to - (last - first + 1) : to;
                             keys.insert(keys.begin() + at, moved.begin(), moved.end());
                         });
        // Counts rows, not signals, so one signal over rows 2 to 4 adds 3.
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &context_,
                         [this](const QModelIndex& a, const QModelIndex& b) { changed += b.row() - a.row() + 1; });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &context_, [this] { ++resets; });
        // A layout change names no rows to follow, so it counts as a reset as well.
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, &context_, [this] { ++resets; });
    }

    QString key(int row) const { return model_.data(model_.index(row), TriageInboxListModel::KeyRole).toString(); }
    std::vector<QString> modelKeys() const {
        std::vector<QString> out;
        for (int i = 0; i < model_.rowCount(); ++i) out.push_back(key(i));
        return out;
    }
    // Leaves keys alone: the mirror must go on from the rows it has, while a test counts only the
    // steps of its next update.
    void clearCounts() { inserts = removals = moves = changed = resets = 0; }

    std::vector<QString> keys;
    int inserts = 0, removals = 0, moves = 0, changed = 0, resets = 0;

private:
    TriageInboxListModel& model_;
    QObject context_;
};

class InboxList : public ::testing::Test {
protected:
    std::shared_ptr<triagetext::DateWords> dates = std::make_shared<triagetext::DateWords>("en_US", "UTC");
    // The order of these members matters: list takes dates and mirror connects to list, and
    // destruction runs backwards, so the mirror goes before the model it refers to.
    TriageInboxListModel list{dates};
    Mirror mirror{list};
    InboxListState state;

    // Updates the list and checks that the mirror followed it.
    void update(const std::vector<ThreadItem>& items) {
        list.update(items, state);
        // A failed ASSERT leaves only this helper, not the test that called it, so loops check
        // HasFatalFailure() after each call.
        ASSERT_EQ(mirror.keys, mirror.modelKeys());
        // Equal keys do not show that a row's contents were refreshed, so the rows reached step by
        // step must also equal a list flattened from scratch.
        ASSERT_EQ(list.rows(), flattenInbox(items, state));
        ASSERT_EQ(mirror.resets, 0);
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (int i = 0; i < list.rowCount(); ++i)
            out.push_back(list.data(list.index(i), TriageInboxListModel::KindRole).toString().toStdString());
        return out;
    }
};

TEST_F(InboxList, ANewWindowOpensTheActionSectionsAndGroupsTheOthersClosed) {
    const std::vector<ThreadItem> items = {
        ranked(1, Kind::person, 0.9, 1.6,
               0.9),  // Action today
        ranked(2, Kind::person, 0.9, 0,
               0.9),  // Needs action
        ranked(3, Kind::newsletter, 0, 0, 0, "Shop <a@shop.example>"),
        ranked(4, Kind::newsletter, 0, 0, 0, "shop <b@shop.example>"),
        ranked(5, Kind::newsletter, 0, 0, 0, "Paper <p@paper.example>"),
    };
    update(items);
    EXPECT_EQ(kinds(), (std::vector<std::string>{"section", "message", "section", "message", "section"}));
    state.expandedSections.insert(InboxSection::bulk);
    update(items);
    EXPECT_EQ(kinds(),
              (std::vector<std::string>{"section", "message", "section", "message", "section", "sender", "message"}))
        << "two from one sender form a closed group; one stands alone";
    // Rows 0 to 4 are two open sections and the bulk header, so the group is row 5. Messages 3 and
    // 4 differ in case and address yet share it, and its label has the spelling of message 3.
    const auto& sender = list.rows()[5];
    EXPECT_EQ(sender.label, "Shop");
    EXPECT_EQ(sender.count, 2);
    EXPECT_FALSE(sender.open);
    // Messages 3 and 4 have no rows while their group is closed, so the lone Paper message follows
    // directly.
    EXPECT_FALSE(list.rows()[6].grouped);
    EXPECT_EQ(list.rows()[6].item.messageID, 5);
}

TEST_F(InboxList, GrowthDuringAScanOnlyInsertsAndMoves) {
    // Messages as a scan reports them: each as first decided, two of them
    // again with a new verdict that ranks them elsewhere, one into another
    // section that is open too.
    std::vector<ThreadItem> reports;
    for (int64_t id = 1; id <= 30; ++id) {
        const bool today = id % 5 == 0;
        // Every fifth id goes to Action today; the others take urgency 0, 0.4 or 0.8 and a reply
        // score from 0 to 0.75, so the scores do not simply follow the order of arrival. Id 7 gets
        // urgency 0.4 and reply 0.75, below its second report on both.
        reports.push_back(ranked(id, id % 2 ? Kind::person : Kind::transactional, 0.9, today ? 1.6 : id % 3 * 0.4,
                                 id % 4 * 0.25, "", id * 60));
    }
    reports.push_back(ranked(7, Kind::person, 0.9, 1.2, 1.0, "", 7 * 60));    // higher in Needs action
    reports.push_back(ranked(12, Kind::person, 0.9, 1.9, 0.5, "", 12 * 60));  // into Action today
    for (int64_t id = 31; id <= 36; ++id) reports.push_back(ranked(id, Kind::newsletter, 0, 0,
                                                                   0));  // a closed section

    std::vector<ThreadItem> items;
    for (const auto& report : reports) {
        auto at =
            std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.messageID == report.messageID; });
        if (at != items.end()) {
            *at = report;
        } else {
            items.push_back(report);
        }
        update(items);
        if (HasFatalFailure()) return;
    }
    // Nothing leaves the list here: a new rank is a move, and a message for the closed section
    // touches only that section's header.
    EXPECT_EQ(mirror.removals, 0);
    EXPECT_GT(mirror.inserts, 0);
    EXPECT_GE(mirror.moves, 2) << "the two messages that changed rank moved";
    EXPECT_GT(mirror.changed, 0) << "the headers' counts";
}

TEST_F(InboxList, OpeningASenderGroupAndShowingMoreInsertTheirRowsInPlace) {
    // Bulk: 45 messages, newest first; the 2nd and the 5th from one sender.
    std::vector<ThreadItem> items;
    for (int64_t id = 1; id <= 45; ++id) {
        const bool shop = id == 2 || id == 5;
        items.push_back(ranked(id, Kind::newsletter, 0, 0, 0, shop ? "Shop <deals@shop.example>" : "", id * 60));
    }
    state.expandedSections = {InboxSection::bulk};
    update(items);
    // Header, 1, the Shop group (closed), 3, 4, 6 ... 40, "Show 5 more".
    ASSERT_EQ(list.rowCount(), 1 + 38 + 1 + 1);
    EXPECT_EQ(list.rows()[2].kind, InboxRow::Kind::sender);
    // The page holds 40 messages, not 40 rows: the closed group's one row stands for two of them.
    EXPECT_EQ(list.rows()[0].text, "40 of 45");
    EXPECT_EQ(list.rows().back().text, "Show 5 more");

    std::vector<std::pair<int, int>> inserted;
    QObject context;
    QObject::connect(&list, &QAbstractItemModel::rowsInserted, &context, [&](const QModelIndex&, int first, int last) {
        inserted.push_back({first, last});
    });
    mirror.clearCounts();
    // A group's key is its section's title, a colon and the sender's name in lower case.
    state.expandedSenders.insert("Bulk:shop");
    update(items);
    EXPECT_EQ(inserted, (std::vector<std::pair<int, int>>{{3, 4}})) << "the group's two rows, under its header";
    EXPECT_EQ(mirror.removals + mirror.moves, 0);
    EXPECT_TRUE(list.rows()[3].grouped && list.rows()[4].grouped);
    EXPECT_EQ(list.rows()[4].item.messageID, 5);

    inserted.clear();
    mirror.clearCounts();
    addPage(state.pages, InboxSection::bulk);
    update(items);
    // With the group open there were 43 rows, 0 to 42, the button last. Five more messages less
    // the button make 47, so the new ones take 42 to 46, whichever of the two steps comes first.
    const int end = list.rowCount();
    EXPECT_EQ(inserted, (std::vector<std::pair<int, int>>{{end - 5, end - 1}})) << "the next five at the end";
    EXPECT_EQ(mirror.removals, 1) << "the button goes, as nothing is left";
    EXPECT_EQ(list.rows()[0].text, "45");
}

TEST_F(InboxList, AMessageWhoseVerdictChangesInPlaceReportsADataChange) {
    // The reply scores put message 2 above message 1, so items[0] is shown at row 2, under the
    // header and message 2.
    std::vector<ThreadItem> items = {ranked(1, Kind::person, 0.9, 0, 0.1), ranked(2, Kind::person, 0.9, 0, 0.9)};
    update(items);
    mirror.clearCounts();
    items[0].subject = "New subject";
    update(items);
    // The subject is not part of the key and does not affect the rank, so the row stays and only
    // its data is reported; the header is unchanged and adds nothing to the count.
    EXPECT_EQ(mirror.inserts + mirror.removals + mirror.moves, 0);
    EXPECT_EQ(mirror.changed, 1);
    EXPECT_EQ(list.data(list.index(2), TriageInboxListModel::SubjectRole).toString(), "New subject");
}

// Whatever the changes, the mirror ends equal to the model and nothing resets.
TEST_F(InboxList, AnySequenceOfChangesIsFollowedByKeyedStepsAlone) {
    // The fixed seed makes a failing round come back on the same toolchain. Elsewhere the sequence
    // may differ, as std::shuffle and the order in which a call's arguments are evaluated are left
    // to the implementation.
    std::mt19937 random(7);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const Kind kinds[] = {Kind::person, Kind::transactional, Kind::newsletter, Kind::junk};
    // Two spellings of one name, another name, a bare address, and an empty sender, which ranked()
    // turns into one of the id's own.
    const char* senders[] = {"Shop <a@shop.example>", "SHOP <b@shop.example>", "Paper <p@paper.example>",
                             "x@mail.example", ""};
    std::vector<ThreadItem> items;
    for (int round = 0; round < 400; ++round) {
        switch (pick(6)) {
            case 0:
            case 1: {  // a message reported, new or again
                const int64_t id = pick(120);
                ThreadItem item = pick(8) == 0 ? message(id, std::nullopt, TriageSkipReason::failed, senders[pick(5)])
                                               : ranked(id, kinds[pick(4)], pick(2) * 0.9, pick(3) * 0.75,
                                                        pick(3) * 0.5, senders[pick(5)], pick(50) * 60);
                auto at = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.messageID == id; });
                if (at != items.end()) {
                    *at = item;
                } else {
                    items.push_back(item);
                }
                break;
            }
            case 2:  // the final ranked list, or a new scan
                if (pick(4) == 0) {
                    items.clear();
                } else {
                    std::shuffle(items.begin(), items.end(), random);
                }
                break;
            case 3: {
                const auto section = allInboxSections[static_cast<size_t>(pick(7))];
                if (!state.expandedSections.erase(section)) state.expandedSections.insert(section);
                break;
            }
            case 4: {
                // Indices 2 to 6 leave out the first two sections. The group named may have no
                // rows just now, and the choice then stays in the state for later rounds.
                const std::string id = std::string(sectionTitle(allInboxSections[static_cast<size_t>(2 + pick(5))])) +
                                       (pick(2) ? ":shop" : ":paper");
                if (!state.expandedSenders.erase(id)) state.expandedSenders.insert(id);
                break;
            }
            case 5:
                if (pick(3) == 0) {
                    state.pages.clear();
                } else {
                    addPage(state.pages, allInboxSections[static_cast<size_t>(pick(7))]);
                }
                state.category = pick(4) == 0 ? TriageBucket::allCases()[static_cast<size_t>(pick(7))]
                                              : TriageBucket(TriageBucket::all);
                break;
        }
        update(items);
        if (HasFatalFailure()) {
            ADD_FAILURE() << "after round " << round;
            return;
        }
    }
}

}  // namespace TriageInboxListModelTest_cpp
}  // namespace
