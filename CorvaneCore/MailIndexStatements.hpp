#pragma once
// The statements of the mail index, for its own files (MailIndex*.cpp): one
// prepared statement for one operation, the statements kept prepared between
// operations, and rows read through a list of columns that writes each
// column's SQL beside the field it fills, so that no query's text and its
// reading can disagree on the order of the columns.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "MailIndex.hpp"

namespace corvane::mailindex {

// The subject of a message whose index row has none.
inline constexpr const char* noSubject = "(no subject)";
inline constexpr int64_t day = 86400;

// The row limit of every list: 1 to 500.
int64_t clampLimit(int64_t limit);
Timestamp secondsToTime(int64_t seconds);
// Whole days from date to now, never negative; no overflow for any pair.
int64_t daysBetween(int64_t date, int64_t now);
// The error of a failed SQLite call: a file of the store that is no regular
// file named as such, busy when the store stayed locked through the busy wait,
// else the database's own message.
MailIndexError failureOf(sqlite3* db, int rc);
// The file of the store SQLite last found no regular file on this thread, if
// it did since last asked (MailIndex.cpp).
std::optional<std::string> takeRefusedFile();
std::vector<int64_t> keysOf(const std::map<int64_t, std::string>& map);
// The column that says whether the person has answered message m: a message
// of m's conversation, in one of the sent mailboxes (sentList: their
// placeholders, or -1 for none), sent before m arrived.
std::string answeredColumn(const std::string& sentList);

// Statements kept prepared between operations, by their text, the most
// recently used last. Only texts that recur are kept: fixed ones, and lists
// whose length follows the store's mailboxes or accounts, never lists of
// message ids.
class PreparedStatements {
public:
    static constexpr size_t capacity = 40;

    PreparedStatements() = default;
    PreparedStatements(const PreparedStatements&) = delete;
    PreparedStatements& operator=(const PreparedStatements&) = delete;
    ~PreparedStatements() { clear(); }

    // The statement of that text, taken out until it is given back; null when
    // none is kept.
    sqlite3_stmt* take(const std::string& sql);
    // Keeps a reset statement; the least recently used one goes when there are
    // too many.
    void give(std::string sql, sqlite3_stmt* stmt);
    void clear();

private:
    std::vector<std::pair<std::string, sqlite3_stmt*>> entries_;
};

// One prepared statement for one operation, finalized however the operation
// ends, or, when it comes from kept statements, reset and given back to them.
// Preparing may read the schema and so meet a locked store too.
class Statement {
public:
    // Throws MailIndexError when the text cannot be prepared.
    Statement(sqlite3* db, const std::string& sql, PreparedStatements* keep = nullptr);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Back to the first row, the bindings kept.
    void reset() { sqlite3_reset(stmt_); }
    void bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
    void bindInt32(int index, int value) { sqlite3_bind_int(stmt_, index, value); }
    void bind(int index, const std::string& value) {
        sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    // Binds the values to the parameters numbered from first on.
    void bindAll(int first, const std::vector<int64_t>& values) {
        for (size_t i = 0; i < values.size(); ++i) bind(first + static_cast<int>(i), values[i]);
    }

    // True for a row, false at the end of the rows; throws MailIndexError for
    // any other answer, so that no caller mistakes a failed read for its end.
    bool next();

    bool isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    bool isInteger(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_INTEGER; }
    int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
    // The text, its invalid UTF-8 replaced; none for NULL.
    std::optional<std::string> text(int col) const;

private:
    sqlite3* db_;
    PreparedStatements* keep_;
    std::string sql_;
    sqlite3_stmt* stmt_ = nullptr;
};

// A select list read into rows of one type. Each column is its SQL and how it
// fills the row; a query writes list() after "select" and reads each row with
// read(), so the two follow one order.
template <class Row>
class Columns {
public:
    using Fill = std::function<void(Row& row, const Statement& st, int column)>;
    struct Column {
        std::string sql;
        Fill fill;
    };

    Columns(std::initializer_list<Column> columns) : columns_(columns) { write(); }
    // Another list's columns, then more.
    Columns(const Columns& first, std::initializer_list<Column> more) : columns_(first.columns_) {
        columns_.insert(columns_.end(), more.begin(), more.end());
        write();
    }
    // The columns of a part of the row, kept in one of its members, then the
    // row's own.
    template <class Part>
    Columns(const Columns<Part>& part, Part Row::*member, std::initializer_list<Column> own) {
        for (const auto& column : part.columns()) {
            columns_.push_back({column.sql, [fill = column.fill, member](Row& row, const Statement& st, int at) {
                                    fill(row.*member, st, at);
                                }});
        }
        columns_.insert(columns_.end(), own.begin(), own.end());
        write();
    }

    // The columns' SQL, separated by commas, in their order.
    const std::string& list() const { return list_; }
    const std::vector<Column>& columns() const { return columns_; }

    // The row the statement stands on.
    Row read(const Statement& st) const {
        Row row{};
        for (size_t i = 0; i < columns_.size(); ++i) columns_[i].fill(row, st, static_cast<int>(i));
        return row;
    }

private:
    void write() {
        for (const auto& column : columns_) {
            if (!list_.empty()) list_ += ",\n       ";
            list_ += column.sql;
        }
    }

    std::vector<Column> columns_;
    std::string list_;
};

// The fills the lists share.
inline void subjectInto(std::string& subject, const Statement& st, int column) {
    subject = st.text(column).value_or(noSubject);
}

}  // namespace corvane::mailindex
