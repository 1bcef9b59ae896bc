/*
 * Turns requests that name an account into reads of the local store or scripted changes in
 * Mail.app. An address passes through account(), which searches the list accounts() has filtered,
 * so a disabled or hidden account looks the same as an unknown one, and the work then continues
 * with the account's id. For undoable changes, actionTargets() records a message's state, apply()
 * performs the action and returns an entry, and revert() uses that entry to go back. The settings
 * and the cached account list are shared between threads, so they are touched only under mutex_,
 * in short blocks.
 */
#include "Mailbox.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "Emlx.hpp"
#include "MIME.hpp"
#include "Platform/Paths.hpp"
#include "Text.hpp"

namespace corvane {

// Message

json::Json Mailbox::Message::toJson() const {
    json::Json out = json::Json::object();
    out["account"] = account;
    out["id"] = id;
    out["from"] = from;
    // An absent sender address leaves the key out instead of writing null; date and messageID
    // below follow the same rule, and fromJson reads these three back as optional.
    if (fromAddress) out["fromAddress"] = *fromAddress;
    out["to"] = to;
    out["subject"] = subject;
    if (date) out["date"] = json::date(*date);
    if (messageID) out["messageID"] = *messageID;
    out["body"] = body;
    out["truncated"] = truncated;
    out["read"] = read;
    return out;
}

// Reverses toJson. The flags truncated and read must be present even though the struct gives them
// defaults, so an object without them is rejected rather than filled in.
Mailbox::Message Mailbox::Message::fromJson(const json::Json& value) {
    json::requireObject(value, "message");
    Message m;
    m.account = json::requireString(value, "account");
    m.id = json::requireInt(value, "id");
    m.from = json::requireString(value, "from");
    m.fromAddress = json::optionalString(value, "fromAddress");
    m.to = json::requireStringArray(value, "to");
    m.subject = json::requireString(value, "subject");
    m.date = json::optionalDate(value, "date");
    m.messageID = json::optionalString(value, "messageID");
    m.body = json::requireString(value, "body");
    m.truncated = json::requireBool(value, "truncated");
    m.read = json::requireBool(value, "read");
    return m;
}

// Failure

std::string Mailbox::Failure::description() const { return description(platform::desktop()); }

std::string Mailbox::Failure::description(platform::Desktop desktop) const {
    switch (case_) {
        case Case::unknownAccount:
            if (desktop == platform::Desktop::mac)
                return "Mail.app on this Mac is not signed in to " + address_ +
                       ". Add the account in Mail, or pick one of the addresses list_accounts returns.";
            return "The Mail stand-in on this computer is not signed in to " + address_ +
                   ". Add the account to its accounts file, or pick one of the addresses list_accounts returns.";
        case Case::notFound:
            return "That message is no longer in the local Mail store.";
    }
    // Reached only if case_ holds a value outside the enumeration, since both cases return above.
    return {};
}

// Mailbox

namespace {
namespace Mailbox_cpp {

// The home directory is looked up only when no store was given.
std::unique_ptr<MailIndex> makeIndex(const std::optional<MailIndex::Location>& store,
                                     const std::shared_ptr<Clock>& clock) {
    if (store) return std::make_unique<MailIndex>(*store, clock);
    return std::make_unique<MailIndex>(MailIndex::Location::forHome(platform::homeDirectory()), clock);
}

bool isHidden(const MailAccount& account, const std::set<std::string>& hidden) {
    if (hidden.count(account.primaryAddress())) return true;
    return std::any_of(account.addresses.begin(), account.addresses.end(),
                       [&](const std::string& address) { return hidden.count(address) > 0; });
}

// The sender as the person sees it in a confirmation.
std::string shownSender(const IndexedMessage& row) {
    if (!row.fromName.empty()) return row.fromName;
    if (row.fromAddress) return *row.fromAddress;
    return "unknown";
}

}  // namespace Mailbox_cpp
}  // namespace

// The members are initialised in the order the class declares them, and later ones depend on
// earlier ones. The index takes clock_ and the settings reader takes settingsPath_, because the
// parameters of similar name have been moved from by then.
Mailbox::Mailbox(Config config, std::filesystem::path settingsPath, std::optional<MailIndex::Location> store,
                 std::shared_ptr<Clock> clock, std::shared_ptr<Clock> watchdogClock)
    : settingsPath_(std::move(settingsPath)),
      clock_(clock ? std::move(clock) : Clock::system()),
      watchdogClock_(watchdogClock ? std::move(watchdogClock) : Clock::system()),
      index_(Mailbox_cpp::makeIndex(store, clock_)),
      settings_(settingsPath_),
      config_(std::move(config)) {}

Mailbox::~Mailbox() = default;

Config Mailbox::config() const {
    // The caller gets a copy made under the lock, so a reload in another thread cannot change it
    // while it is being used.
    MutexLock lock(mutex_);
    return config_;
}

void Mailbox::reloadConfig() {
    // The file is loaded before the lock is taken, so a slow disk holds up nobody who only wants
    // the current settings.
    Config fresh = settings_.load(clock_->now());
    MutexLock lock(mutex_);
    config_ = std::move(fresh);
}

std::vector<MailAccount> Mailbox::accounts(bool force, CancelToken* cancel) {
    // The settings are read at every call, so a changed hidden list applies at
    // once; this call filters with the list it read itself.
    Config fresh = settings_.load(clock_->now());
    // Built before fresh is moved into config_ below, since the list cannot be relied on after
    // that.
    std::set<std::string> hidden;
    for (const auto& entry : fresh.hiddenAddresses) hidden.insert(text::lowercased(entry));

    // Stays unset when the cache cannot be used. A cached list with no accounts still sets it, so
    // an empty listing counts as a hit and Mail.app is not asked again.
    std::optional<std::vector<MailAccount>> enabled;
    {
        MutexLock lock(mutex_);
        config_ = std::move(fresh);
        // A clock set back makes the age negative, which still counts as fresh.
        if (!force && accountsCache_ && clock_->now() - accountsCache_->at < accountsCacheLifetime) {
            enabled = accountsCache_->accounts;
        }
    }
    // The lock is released here, so two callers who both miss the cache may both ask Mail.app. If
    // the listing throws, the cache has not been touched yet.
    if (!enabled) {
        std::vector<MailAccount> listed = MailScripting::listAccounts(cancel);
        enabled.emplace();
        for (auto& account : listed) {
            if (account.enabled) enabled->push_back(std::move(account));
        }
        // The age counts from the end of the listing, not its start. The cache gets a copy of the
        // list, because the loop below moves accounts out of enabled.
        MutexLock lock(mutex_);
        // Two listings may overlap; the one that finished last is kept.
        accountsCache_ = CachedAccounts{clock_->now(), *enabled};
    }

    // Hidden accounts are dropped only after caching. The cache therefore holds all enabled
    // accounts, and unhiding one shows it again without a new listing.
    std::vector<MailAccount> visible;
    for (auto& account : *enabled) {
        if (!Mailbox_cpp::isHidden(account, hidden)) visible.push_back(std::move(account));
    }
    return visible;
}

MailAccount Mailbox::account(const std::string& address) {
    const std::string wanted = text::lowercased(address);
    const std::vector<MailAccount> visible = accounts(false);
    // An address wins over a name or id, whatever the order of the accounts.
    for (const auto& account : visible) {
        if (std::find(account.addresses.begin(), account.addresses.end(), wanted) != account.addresses.end()) {
            return account;
        }
    }
    // The id is compared with the text as given, because wanted has been lowercased and would miss
    // an id containing capitals.
    for (const auto& account : visible) {
        if (text::lowercased(account.name) == wanted || account.id == address) return account;
    }
    throw Failure::unknownAccount(address);
}

// An address that names no visible account throws before the index is queried. A negative limit
// becomes 0 for the merged total; cast directly, -1 would turn into the largest size_t.
std::vector<Mailbox::InboxEntry> Mailbox::inbox(const std::optional<std::string>& address, int64_t days,
                                                int64_t limit) {
    const std::vector<MailAccount> chosen = address ? std::vector<MailAccount>{account(*address)} : accounts(false);
    // The ids keep the order of chosen, because row.account in the result is a position in this
    // list and is used below to find the account again.
    std::vector<std::string> ids;
    ids.reserve(chosen.size());
    for (const auto& account : chosen) ids.push_back(account.id);
    // Each account's list, merged newest first, as many rows as asked for.
    // No inbox list shows a message's Message-ID header.
    auto rows = index_->listInboxes(ids, days, limit, static_cast<size_t>(std::max<int64_t>(limit, 0)), false);
    std::vector<InboxEntry> entries;
    entries.reserve(rows.size());
    for (auto& row : rows) entries.push_back(InboxEntry{chosen[row.account], std::move(row.message)});
    return entries;
}

Mailbox::Message Mailbox::message(const std::string& address, int64_t id) {
    // The local variable hides the method of the same name, so the call needs this->; without it
    // the name would refer to the variable being initialised.
    const MailAccount account = this->account(address);
    // Only a file stored in one of this account's mailboxes is read.
    std::optional<std::string> bytes = Emlx::read(account.id, id, *index_);
    if (!bytes) throw Failure::notFound();
    ParsedMessage parsed = MIME::parse(*bytes);
    // The raw file is released before the body is cut, so a large message is not held in memory
    // longer than needed.
    bytes.reset();
    const std::optional<bool> read = index_->isRead(id);

    Message m;
    m.account = account.primaryAddress();
    m.id = id;
    m.from = std::move(parsed.from);
    m.fromAddress = std::move(parsed.fromAddress);
    m.to = std::move(parsed.to);
    m.subject = std::move(parsed.subject);
    m.date = parsed.date;
    m.messageID = std::move(parsed.messageID);
    // The parsed body is copied from, not moved, because its size is compared next. With plain
    // ASCII text, 20005 characters are cut to 20000 and truncated becomes true, while exactly
    // 20000 stay whole and it remains false.
    m.body = text::prefixCharacters(parsed.body, bodyLimit);
    // The cut is a prefix of the text, so a shorter result means characters were left out.
    m.truncated = m.body.size() < parsed.body.size();
    // When the index has no read state for the id, the message is shown as read.
    m.read = read.value_or(true);
    return m;
}

// Changes

void Mailbox::markRead(const std::string& address, int64_t id, bool read) {
    // Resolving the account first means a hidden or unknown one throws before Mail.app is asked to
    // change anything; flag and move do the same.
    const MailAccount account = this->account(address);
    MailScripting::setRead(account.id, id, read);
}

void Mailbox::flag(const std::string& address, int64_t id, bool flagged) {
    const MailAccount account = this->account(address);
    MailScripting::setFlagged(account.id, id, flagged);
}

void Mailbox::move(const std::string& address, int64_t id, const std::string& toMailbox) {
    const MailAccount account = this->account(address);
    MailScripting::move(account.id, id, toMailbox);
}

// Asks one account after another, each only for the ids not found so far. For ids 7, 9, 7 with 7
// in the first account and 9 in the second, the second is asked for 9 alone and the result is 7,
// 9, 7. Ids found nowhere are dropped without an error, so the result can be shorter than the
// input.
std::vector<ActionTarget> Mailbox::actionTargets(const std::vector<int64_t>& ids) {
    std::map<int64_t, ActionTarget> found;
    for (const auto& account : accounts(false)) {
        std::vector<int64_t> missing;
        for (int64_t id : ids) {
            if (!found.count(id)) missing.push_back(id);
        }
        if (missing.empty()) break;
        const std::string address = account.primaryAddress();
        for (auto& row : index_->inboxMessages(account.id, missing)) {
            ActionTarget target;
            target.id = row.id;
            target.account = address;
            target.accountID = account.id;
            target.messageIDHeader = row.messageID;
            target.from = Mailbox_cpp::shownSender(row);
            target.subject = row.subject;
            target.date = row.dateReceived;
            // The read and flagged values recorded here are what revert later restores, so they
            // must be taken before apply runs.
            target.read = row.read;
            target.flagged = row.flagged;
            found.insert_or_assign(row.id, std::move(target));
        }
    }
    std::vector<ActionTarget> targets;
    for (int64_t id : ids) {
        if (auto it = found.find(id); it != found.end()) targets.push_back(it->second);
    }
    return targets;
}

// The returned entry carries a copy of the target with its earlier state. If a step throws, no
// entry is returned, so the caller has nothing to revert. For read and flag changes movedTo stays
// empty.
UndoEntry Mailbox::apply(MailAction action, const ActionTarget& target) {
    std::optional<std::string> movedTo;
    switch (action) {
        case MailAction::markRead:
        case MailAction::markUnread:
            markRead(target.account, target.id, action == MailAction::markRead);
            break;
        case MailAction::flag:
        case MailAction::unflag:
            flag(target.account, target.id, action == MailAction::flag);
            break;
        case MailAction::archive:
            move(target.account, target.id, "Archive");
            movedTo = "Archive";
            break;
        case MailAction::junk:
        case MailAction::trash: {
            const MailAccount account = this->account(target.account);
            // The mailbox is chosen from a list of names, so the result of the call is kept as
            // movedTo; revert needs it to know where to fetch the message from.
            movedTo = MailScripting::moveToExisting(
                account.id, target.id,
                action == MailAction::junk ? MailScripting::junkNames : MailScripting::trashNames);
            break;
        }
    }
    return UndoEntry{target, action, std::move(movedTo)};
}

// Restores the recorded state instead of applying the opposite action: undoing markRead on a
// message that was already read leaves it read.
void Mailbox::revert(const UndoEntry& entry) {
    const ActionTarget& target = entry.target;
    switch (entry.action) {
        case MailAction::markRead:
        case MailAction::markUnread:
            markRead(target.account, target.id, target.read);
            return;
        case MailAction::flag:
        case MailAction::unflag:
            flag(target.account, target.id, target.flagged);
            return;
        case MailAction::archive:
        case MailAction::junk:
        case MailAction::trash: {
            // Without a recorded mailbox there is nowhere to move the message back from, so the
            // call ends quietly.
            if (!entry.movedTo) return;
            const MailAccount account = this->account(target.account);
            MailScripting::moveBackToInbox(account.id, *entry.movedTo, target.id, target.messageIDHeader);
            return;
        }
    }
}

void Mailbox::saveDraft(const std::string& from, const std::string& to, const std::string& subject,
                        const std::string& body) {
    // from may be a secondary address, a name or an id; the draft is given the account's primary
    // address instead.
    const MailAccount account = this->account(from);
    MailScripting::saveDraft(OutgoingMail(account.primaryAddress(), to, subject, body));
}

Approval::Decision Mailbox::requestSend(const std::string& from, const std::string& to, const std::string& subject,
                                        const std::string& body, CancelToken* cancel, Approval::Sending what) {
    // An unknown account throws here, before the person sees a dialog.
    const MailAccount account = this->account(from);
    const OutgoingMail mail(account.primaryAddress(), to, subject, body);
    // The same mail object is shown and then sent or saved, so what goes out is what the person
    // decided on. The token is handed only to this step: once the decision is sent, cancelling no
    // longer stops the sending below.
    const Approval::Decision decision = Approval::ask(mail, watchdogClock_, cancel, what);
    switch (decision) {
        case Approval::Decision::sent:
            MailScripting::send(mail);
            break;
        case Approval::Decision::savedAsDraft:
            MailScripting::saveDraft(mail);
            break;
        case Approval::Decision::cancelled:
            break;
    }
    // Reached only when the chosen step did not throw; a failed send or save reaches the caller as
    // an exception instead of a decision.
    return decision;
}

}  // namespace corvane
