#pragma once
// The core services the app's central model calls, behind one seam, so that
// its tests can stand in for the mail index, Mail.app, the local model server,
// the assistants' files and programs and the server program.
//
// Calls marked "blocking" may wait (a query, a script, a network request, a
// child process) and are made on a worker thread; the others are short file
// reads and writes that the model makes on the main thread. Every call may be
// made from any thread at any time; the live services guard their own state.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Approval.hpp"
#include "CancelToken.hpp"
#include "Clock.hpp"
#include "Config.hpp"
#include "Connectors.hpp"
#include "Digest.hpp"
#include "MailIndex.hpp"
#include "MailRecords.hpp"
#include "MailScripting.hpp"
#include "Ollama.hpp"
#include "TriageStore.hpp"
#include "Unsubscribe.hpp"

namespace corvane {
class Mailbox;
class MailIndex;
}  // namespace corvane

namespace corvane::app {

class AppServices {
public:
    using Assistant = Connectors::Assistant;
    using Path = std::filesystem::path;

    virtual ~AppServices() = default;

    // ----- Settings (short) -----
    // The settings in config.json; never fails.
    virtual Config loadConfig() = 0;
    // Config::update: reads config.json afresh, applies change and writes it
    // atomically with permissions 0600; returns what was written. Throws the
    // file system's error.
    virtual Config updateConfig(const std::function<void(Config&)>& change) = 0;

    // ----- Mail (blocking) -----
    // Opens the mail index if needed and reads it once; throws MailIndexError.
    virtual void checkMailIndex() = 0;
    // Mail.app's accounts, disabled ones included; throws MailScriptingError.
    virtual std::vector<MailAccount> listAccounts() = 0;
    // Mail.app opens the message and comes to the front; throws MailScriptingError.
    virtual void revealMessage(const std::string& accountID, int64_t messageID) = 0;

    // ----- The model's mailbox (blocking) -----
    virtual void reloadMailboxConfig() = 0;
    virtual Digest digest() = 0;
    virtual std::vector<BulkSender> bulkSenders(int64_t days, int64_t limit) = 0;
    // Never fails.
    virtual TriageStore::Receipt triageReceipt() = 0;
    virtual void clearTriage() = 0;
    virtual std::vector<AttachmentHit> findAttachments(const std::string& query, int64_t days, int64_t limit) = 0;
    virtual UnsubscribeTarget unsubscribeTarget(const std::string& accountID, int64_t messageID) = 0;
    // One message from the account that from names (an address, a name or an
    // id), shown to the person in the send dialog; Mail.app then sends it or
    // saves it as a draft, as they decide; the dialog's title names what is
    // sent. Waits for their answer (or for the dialog to give up). Throws
    // Mailbox::Failure, MailScriptingError or the dialog's own failure.
    virtual Approval::Decision requestSend(const std::string& from, const std::string& to, const std::string& subject,
                                           const std::string& body, Approval::Sending what) = 0;

    // ----- The local model server -----
    // Blocking; never fails.
    virtual bool localModelServerRunning() = 0;
    // Blocking; throws the client's failures.
    virtual std::vector<Ollama::Model> localModels() = 0;
    // Short: whether the server is installed as this system installs it (on
    // a Mac its application; elsewhere its command-line program).
    virtual bool localModelAppInstalled() = 0;

    // ----- The assistants -----
    // Blocking: reads the assistant's own file; any problem reads as not
    // connected.
    virtual bool isConnected(Assistant assistant, const Path& helper) = 0;
    // Blocking: the login shell's answers are in (at most a few seconds).
    virtual void resolveLoginShellPaths() = 0;
    // Short.
    virtual bool isInstalled(Assistant assistant) = 0;
    virtual bool codexNeedsCLI() = 0;
    // Blocking: read, merge and write the assistant's settings file; throw
    // ConnectorError or the file system's error. Once end() is called the
    // merge stops soon, leaving the file as it was.
    virtual void connectClaudeDesktop(const Path& helper) = 0;
    virtual void connectGemini(const Path& helper) = 0;
    // Blocking: run the assistant's program; return its output.
    virtual std::string connectClaudeCode(const Path& helper) = 0;
    virtual std::string connectCodex(const Path& helper) = 0;
    virtual std::string cursorDeepLink(const Path& helper) = 0;

    // ----- The server program -----
    // Blocking: the self-test's exchange; the number of accounts the server
    // program sees, or MCPStdioProbe::ProbeError.
    virtual int64_t probeAccountCount(const Path& helper) = 0;

    // ----- The app's end -----
    // Every blocking call under way ends soon (a script, a request to the
    // local model server, the digest's ranking, the send dialog, the
    // self-test, a settings file's merge), failing or giving up as a
    // cancelled call does, and every later one does so at once. Callable from
    // any thread; for good.
    virtual void end() {}
};

// The person's own: config.json in the settings folder, the mail store under
// the home folder, Mail.app through its scripting, the local model server on
// this machine and the assistants' own files and programs.
class LiveAppServices final : public AppServices {
public:
    LiveAppServices();
    ~LiveAppServices() override;

    Config loadConfig() override;
    Config updateConfig(const std::function<void(Config&)>& change) override;
    void checkMailIndex() override;
    std::vector<MailAccount> listAccounts() override;
    void revealMessage(const std::string& accountID, int64_t messageID) override;
    void reloadMailboxConfig() override;
    Digest digest() override;
    std::vector<BulkSender> bulkSenders(int64_t days, int64_t limit) override;
    TriageStore::Receipt triageReceipt() override;
    void clearTriage() override;
    std::vector<AttachmentHit> findAttachments(const std::string& query, int64_t days, int64_t limit) override;
    UnsubscribeTarget unsubscribeTarget(const std::string& accountID, int64_t messageID) override;
    Approval::Decision requestSend(const std::string& from, const std::string& to, const std::string& subject,
                                   const std::string& body, Approval::Sending what) override;
    bool localModelServerRunning() override;
    std::vector<Ollama::Model> localModels() override;
    bool localModelAppInstalled() override;
    bool isConnected(Assistant assistant, const Path& helper) override;
    void resolveLoginShellPaths() override;
    bool isInstalled(Assistant assistant) override;
    bool codexNeedsCLI() override;
    void connectClaudeDesktop(const Path& helper) override;
    void connectGemini(const Path& helper) override;
    std::string connectClaudeCode(const Path& helper) override;
    std::string connectCodex(const Path& helper) override;
    std::string cursorDeepLink(const Path& helper) override;
    int64_t probeAccountCount(const Path& helper) override;
    void end() override;

    // The clock the self-test's time limit passes on from now on; the
    // system's when null. The driven app's end-to-end test holds it still,
    // so a slow machine does not decide the outcome.
    void setProbeClock(std::shared_ptr<Clock> clock);

private:
    // Cancelled by end(); every blocking call that can be withdrawn is.
    CancelToken ending_;
    std::mutex probeClockMutex_;
    std::shared_ptr<Clock> probeClock_;
    // Its own index reader serves only the Full Disk Access check; the mailbox
    // works over the settings as read when it was made, then as reloaded.
    std::unique_ptr<MailIndex> index_;
    std::unique_ptr<Mailbox> mailbox_;
};

}  // namespace corvane::app
