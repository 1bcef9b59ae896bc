// The typed rows a view reads: each property of a row's gadget is a role by
// its name, and a new list of rows reaches the view as the smallest change
// at one place, never a reset. A mirror follows the model's signals alone
// and must always end equal to the model's rows.

#include <QString>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Panel/DigestViewModel.hpp"

using namespace corvane::app;

namespace {
namespace RowListModelTest_cpp {

// The rows are attachment hits: a letter as the name, "*" as a caption.
using LetterRow = AttachmentHitRow;

// "ab*c": rows a, b (with a caption) and c.
std::vector<LetterRow> letters(const std::string& spelled) {
    std::vector<LetterRow> rows;
    for (char c : spelled) {
        if (c == '*') {
            // The star belongs to the row before it, so a spelling must not begin with one: back()
            // needs a row.
            rows.back().caption = "*";
        } else {
            rows.push_back({QString(QChar(c)), QString()});
        }
    }
    return rows;
}

// Follows a list by its signals, as a view would, reading the roles by name.
class RowMirror {
public:
    explicit RowMirror(RowListModel& model) : model_(model) {
        const auto roles = model.roleNames();
        // QHash::key() looks a role up by its name and gives 0 when no role has it.
        letterRole_ = roles.key("name");
        captionRole_ = roles.key("caption");
        // Each handler runs inside the model's set() and reads the model as it stands at that
        // signal. context_ is the receiver, so the connections end with the mirror.
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &context_,
                         [this](const QModelIndex&, int first, int last) {
                             ++inserts;
                             // Both first and last are included. Going upwards puts each row at
                             // its final index: from "ad" to "abcd" the signal names 1 to 2, so b
                             // goes in at 1, then c at 2.
                             for (int i = first; i <= last; ++i) spelled.insert(spelled.begin() + i, read(i));
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &context_,
                         [this](const QModelIndex&, int first, int last) {
                             ++removals;
                             // erase() stops before its end, hence the + 1: rows 1 to 2 of "abcd"
                             // go as [1, 3), leaving "ad".
                             spelled.erase(spelled.begin() + first, spelled.begin() + last + 1);
                         });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &context_,
                         [this](const QModelIndex& a, const QModelIndex& b) {
                             for (int i = a.row(); i <= b.row(); ++i) {
                                 // Counts rows, while inserts and removals count signals: two
                                 // changed rows give 2 whether they come in one signal or two.
                                 ++changed;
                                 spelled[size_t(i)] = read(i);
                             }
                         });
        // A reset is only counted; the mirror does not reread the rows.
        QObject::connect(&model, &QAbstractItemModel::modelReset, &context_, [this] { ++resets; });
        QObject::connect(&model, &RowListModel::countChanged, &context_, [this] { ++counts; });
    }

    std::string text() const {
        std::string out;
        for (const auto& row : spelled) out += row;
        return out;
    }

    std::vector<std::string> spelled;
    int inserts = 0, removals = 0, changed = 0, resets = 0, counts = 0;

private:
    // Gives a row in the spelling letters() takes, such as "b*", so that text() can be compared
    // with a case's string.
    std::string read(int row) const {
        const QModelIndex at = model_.index(row);
        return (model_.data(at, letterRole_).toString() + model_.data(at, captionRole_).toString()).toStdString();
    }

    RowListModel& model_;
    int letterRole_ = -1;
    int captionRole_ = -1;
    // Declared last, so destroyed first: the connections are gone before the members the handlers
    // use.
    QObject context_;
};

TEST(RowList, EachPropertyOfTheRowIsARoleByItsName) {
    RowList<LetterRow> list;
    const auto roles = list.roleNames();
    ASSERT_EQ(roles.size(), 2);
    EXPECT_GT(roles.key("name"), Qt::UserRole);
    EXPECT_GT(roles.key("caption"), Qt::UserRole);
    list.set({{"report.pdf", "Ann \u00b7 Figures"}});
    EXPECT_EQ(list.data(list.index(0), roles.key("name")).toString(), "report.pdf");
    EXPECT_EQ(list.data(list.index(0), roles.key("caption")).toString(), "Ann \u00b7 Figures");
    EXPECT_FALSE(list.data(list.index(0), Qt::DisplayRole).isValid()) << "no role beyond the row's properties";
    EXPECT_FALSE(list.data(list.index(1), roles.key("name")).isValid()) << "no row past the end";
}

TEST(RowList, NewRowsArriveAsTheSmallestChangeAtOnePlace) {
    struct Case {
        const char* name;
        std::string before, after;
        int inserts, removals, changed;
    };
    // From "abc" to "ax*yc", a and c stay, b becomes x with a caption (one changed) and y is new
    // (one insert). From "abcd" to "axd", b becomes x (one changed) and c goes (one removal).
    const Case cases[] = {
        {"the same rows: no signal", "abc", "abc", 0, 0, 0},
        {"into an empty list", "", "abc", 1, 0, 0},
        {"all gone", "abc", "", 0, 1, 0},
        {"added at the end", "ab", "abcd", 1, 0, 0},
        {"added at the start", "cd", "abcd", 1, 0, 0},
        {"added in the middle", "ad", "abcd", 1, 0, 0},
        {"taken from the middle", "abcd", "ad", 0, 1, 0},
        {"one row's value changed", "abc", "ab*c", 0, 0, 1},
        {"two rows' values changed", "abcd", "ab*c*d", 0, 0, 2},
        {"changed and one more", "abc", "ax*yc", 1, 0, 1},
        {"changed and one fewer", "abcd", "axd", 0, 1, 1},
        {"every row another", "abc", "xyz", 0, 0, 3},
        {"the same row twice", "aa", "aaa", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RowList<LetterRow> list;
        // Filled before the mirror connects, so these signals are not counted; the mirror gets the
        // starting rows by hand below.
        list.set(letters(c.before));
        RowMirror mirror(list);
        for (const auto& row : list.rows()) mirror.spelled.push_back((row.name + row.caption).toStdString());

        list.set(letters(c.after));
        EXPECT_EQ(list.rows(), letters(c.after));
        EXPECT_EQ(mirror.text(), c.after) << "the view ends with the model's rows";
        EXPECT_EQ(mirror.inserts, c.inserts);
        EXPECT_EQ(mirror.removals, c.removals);
        EXPECT_EQ(mirror.changed, c.changed);
        EXPECT_EQ(mirror.resets, 0);
        // Compares numbers of rows, not string lengths, since a star adds no row: "abc" to "ab*c"
        // keeps three rows and must not announce a count.
        EXPECT_EQ(mirror.counts, list.rows().size() == letters(c.before).size() ? 0 : 1);
    }
}

}  // namespace RowListModelTest_cpp
}  // namespace
