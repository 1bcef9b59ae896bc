/*
 * Prepares, steps and recycles the SQLite statements behind the mail index, and holds the limit,
 * time and error helpers its queries share. A Statement built with a PreparedStatements takes an
 * idle statement of the same text from it or prepares a new one, and its destructor gives it back;
 * without one it finalizes its own. A statement leaves the kept list while in use, so two users of
 * one text never share a cursor. Failed preparing and failed stepping both become errors through
 * failureOf.
 */
#include "MailIndexStatements.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string_view>

#include "Text.hpp"

namespace corvane::mailindex {

int64_t clampLimit(int64_t limit) { return std::clamp<int64_t>(limit, 1, 500); }

Timestamp secondsToTime(int64_t seconds) { return Timestamp{std::chrono::seconds{seconds}}; }

int64_t daysBetween(int64_t date, int64_t now) {
    int64_t diff = 0;
    // The subtraction can only overflow when the two have opposite signs, so comparing them tells
    // which end of the range the answer belongs to.
    if (__builtin_sub_overflow(now, date, &diff)) {
        return date > now ? 0 : std::numeric_limits<int64_t>::max() / day;
    }
    return diff < 0 ? 0 : diff / day;
}

MailIndexError failureOf(sqlite3* db, int rc) {
    // SQLite reports a file refused for what it is as one it could not open.
    if (auto refused = takeRefusedFile()) return MailIndexError::sqlite(*refused + " is not a regular file");
    // Extended codes carry the primary one in their low byte: SQLITE_BUSY_SNAPSHOT, 517, gives 5,
    // SQLITE_BUSY.
    const int primary = rc & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return MailIndexError::busy();
    return MailIndexError::sqlite(sqlite3_errmsg(db));
}

std::vector<int64_t> keysOf(const std::map<int64_t, std::string>& map) {
    std::vector<int64_t> keys;
    keys.reserve(map.size());
    for (const auto& [id, _] : map) keys.push_back(id);
    return keys;
}

std::string answeredColumn(const std::string& sentList) {
    return "(m.conversation_id > 0 and exists (\n"
           "            select 1 from messages m3 indexed by messages_conversation_id_index\n"
           "             where m3.conversation_id = m.conversation_id\n"
           "               and m3.mailbox in (" +
           sentList +
           ")\n"
           "               and m3.date_sent < m.date_received\n"
           "               and m3.deleted = 0))";
}

// MARK: - Kept statements

sqlite3_stmt* PreparedStatements::take(const std::string& sql) {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->first == sql) {
            sqlite3_stmt* stmt = it->second;
            // The base of a reverse iterator lies one past its element, so the next one's base is
            // the element itself.
            entries_.erase(std::next(it).base());
            return stmt;
        }
    }
    return nullptr;
}

void PreparedStatements::give(std::string sql, sqlite3_stmt* stmt) {
    entries_.emplace_back(std::move(sql), stmt);
    if (entries_.size() > capacity) {
        sqlite3_finalize(entries_.front().second);
        entries_.erase(entries_.begin());
    }
}

void PreparedStatements::clear() {
    for (auto& entry : entries_) sqlite3_finalize(entry.second);
    entries_.clear();
}

// MARK: - One statement

Statement::Statement(sqlite3* db, const std::string& sql, PreparedStatements* keep) : db_(db), keep_(keep) {
    if (keep_) {
        stmt_ = keep_->take(sql);
        if (stmt_) {
            sql_ = sql;
            return;
        }
    }
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        // The message is read before sqlite3_finalize, since a later call on the connection may
        // replace it.
        MailIndexError failure = failureOf(db, rc);
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw failure;
    }
    if (keep_) sql_ = sql;
}

Statement::~Statement() {
    if (!keep_) {
        sqlite3_finalize(stmt_);
        return;
    }
    // A reset statement holds no read lock on the store.
    sqlite3_reset(stmt_);
    // A reset keeps the bindings, so without this the next user of the text would inherit old
    // values.
    sqlite3_clear_bindings(stmt_);
    keep_->give(std::move(sql_), stmt_);
}

bool Statement::next() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw failureOf(db_, rc);
}

std::optional<std::string> Statement::text(int col) const {
    if (isNull(col)) return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    if (!bytes) return std::string();
    const int length = sqlite3_column_bytes(stmt_, col);
    return text::repairUTF8(std::string_view(bytes, static_cast<size_t>(length)));
}

}  // namespace corvane::mailindex
