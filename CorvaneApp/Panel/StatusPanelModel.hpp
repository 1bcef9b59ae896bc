#pragma once
// The status panel's models, as its views bind to them.
//
// StatusPanelModel is the whole panel's: which sections are in the column
// and their summaries and flags (from AppState through panel::panelLayout),
// the progress indicator, the message strip, the scroll area's height and the
// footer's Update button; its calls are the panel's actions: appeared() when
// its content is shown (the checks, the 900 s digest reload, and the welcome
// window on a first run, never from a preview), Refresh, Quit and the Ask
// card. It owns the Setup and Assistants sections' models. Each property
// notifies only when its value changes.
//
// PanelSectionState is one section's card, made by the view for as long as
// the section is on screen: the person's open or closed choice (none until
// the first click, which then holds) and everything the card's look takes
// from its flags (panel::sectionLook). A section that leaves the screen and
// comes back starts over.
//
// Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <optional>

#include "AssistantRowsModel.hpp"
#include "Kit/ActionButton.hpp"
#include "Kit/UpdateCheck.hpp"
#include "PanelPresenters.hpp"
#include "SetupChecklistModel.hpp"
#include "State/AppSnapshot.hpp"

namespace corvane::app {

class AppActions;

// What the panel shows of one section's card, as PanelSection binds it.
struct PanelSectionValues {
    Q_GADGET
    Q_PROPERTY(bool shown MEMBER shown)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString symbol MEMBER symbol)
    Q_PROPERTY(QString summary MEMBER summary)
    Q_PROPERTY(bool attention MEMBER attention)
    Q_PROPERTY(bool good MEMBER good)
    Q_PROPERTY(bool openByDefault MEMBER openByDefault)
    Q_PROPERTY(int autoOpen MEMBER autoOpen)
    Q_PROPERTY(double contentInset MEMBER contentInset)

public:
    bool shown = false;
    QString title;
    QString symbol;
    QString summary;
    bool attention = false;
    bool good = false;
    bool openByDefault = false;
    int autoOpen = 0;  // a PanelSectionState::AutoOpen
    double contentInset = 16;
    bool operator==(const PanelSectionValues&) const = default;
};

class StatusPanelModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool progress READ progress NOTIFY layoutChanged)
    Q_PROPERTY(bool askCard READ askCard NOTIFY layoutChanged)
    Q_PROPERTY(QString askCardDetail READ askCardDetail NOTIFY layoutChanged)
    Q_PROPERTY(corvane::app::PanelSectionValues setupSection READ setupSection NOTIFY layoutChanged)
    Q_PROPERTY(corvane::app::PanelSectionValues assistantsSection READ assistantsSection NOTIFY layoutChanged)
    Q_PROPERTY(corvane::app::PanelSectionValues triageSection READ triageSection NOTIFY layoutChanged)
    Q_PROPERTY(corvane::app::PanelSectionValues mailSection READ mailSection NOTIFY layoutChanged)
    Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY messageChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(corvane::app::SetupChecklistModel* setup READ setup CONSTANT)
    Q_PROPERTY(corvane::app::AssistantRowsModel* assistants READ assistants CONSTANT)
    Q_PROPERTY(corvane::app::CheckForUpdatesViewModel* updates READ updates CONSTANT)
    Q_PROPERTY(corvane::app::ActionButton* updateButton READ updateButton CONSTANT)

public:
    StatusPanelModel(AppState& state, AppActions& actions, std::shared_ptr<Updater> updater,
                     std::shared_ptr<Scheduler> scheduler, std::shared_ptr<AssistantDetailServices> detailServices,
                     QObject* parent = nullptr);
    ~StatusPanelModel() override;

    const panel::PanelLayout& layout() const { return layout_; }
    bool progress() const { return layout_.progress; }
    bool askCard() const { return layout_.askCard; }
    QString askCardDetail() const { return QString::fromStdString(layout_.askCardDetail); }
    PanelSectionValues setupSection() const;
    PanelSectionValues assistantsSection() const;
    PanelSectionValues triageSection() const;
    PanelSectionValues mailSection() const;
    bool hasMessage() const { return message_.has_value(); }
    QString message() const { return QString::fromStdString(message_.value_or("")); }
    SetupChecklistModel* setup() const { return setup_; }
    AssistantRowsModel* assistants() const { return assistants_; }
    CheckForUpdatesViewModel* updates() const { return updates_; }
    ActionButton* updateButton() const { return updateButton_; }

    // Sections shown opened (true) or closed (false) as if clicked, by
    // title: the gallery's; the running app sets none.
    void setPresetSections(std::map<QString, bool> presets) { presetSections_ = std::move(presets); }
    // The preset of the section titled so, a PanelSectionState::AutoOpen.
    Q_INVOKABLE int presetOf(const QString& title) const;

    // room: the most the scroll area may take (Infinity: no bound).
    Q_INVOKABLE double scrollAreaHeight(double columnHeight, double room) const {
        return panel::scrollAreaHeight(columnHeight, room);
    }

    // The panel's content was shown.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void quit();
    // The Ask card, clicked or Ctrl+K.
    Q_INVOKABLE void openAsk();

signals:
    void layoutChanged();
    void messageChanged();

private:
    void update();
    PanelSectionValues section(panel::SectionKey key) const;

    AppState& state_;
    AppActions& actions_;
    panel::PanelLayout layout_;
    std::optional<std::string> message_;
    SetupChecklistModel* setup_;
    AssistantRowsModel* assistants_;
    CheckForUpdatesViewModel* updates_;
    ActionButton* updateButton_;
    std::map<QString, bool> presetSections_;
};

class PanelSectionState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY inputsChanged)
    Q_PROPERTY(QString systemImage READ systemImage WRITE setSystemImage NOTIFY inputsChanged)
    Q_PROPERTY(QString summary READ summary WRITE setSummary NOTIFY inputsChanged)
    Q_PROPERTY(bool attention READ attention WRITE setAttention NOTIFY inputsChanged)
    Q_PROPERTY(bool good READ good WRITE setGood NOTIFY inputsChanged)
    Q_PROPERTY(bool openByDefault READ openByDefault WRITE setOpenByDefault NOTIFY inputsChanged)
    Q_PROPERTY(AutoOpen autoOpen READ autoOpen WRITE setAutoOpen NOTIFY inputsChanged)
    // A choice made before the section shows, as if clicked (the gallery's).
    Q_PROPERTY(AutoOpen preset READ preset WRITE setPreset NOTIFY inputsChanged)
    // What the card shows.
    Q_PROPERTY(bool open READ open NOTIFY lookChanged)
    Q_PROPERTY(Tone tone READ tone NOTIFY lookChanged)
    Q_PROPERTY(double borderOpacity READ borderOpacity NOTIFY lookChanged)
    Q_PROPERTY(bool done READ done NOTIFY lookChanged)
    Q_PROPERTY(QString icon READ icon NOTIFY lookChanged)
    Q_PROPERTY(bool summaryMedium READ summaryMedium NOTIFY lookChanged)
    Q_PROPERTY(double chevronRotation READ chevronRotation NOTIFY lookChanged)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY lookChanged)
    Q_PROPERTY(QString accessibleHint READ accessibleHint NOTIFY lookChanged)

public:
    enum class AutoOpen { Unset, Yes, No };
    Q_ENUM(AutoOpen)
    enum class Tone { Attention, Good, Neutral };
    Q_ENUM(Tone)

    explicit PanelSectionState(QObject* parent = nullptr);

    QString title() const { return QString::fromStdString(flags_.title); }
    void setTitle(const QString& v);
    QString systemImage() const { return QString::fromStdString(flags_.systemImage); }
    void setSystemImage(const QString& v);
    QString summary() const { return QString::fromStdString(flags_.summary); }
    void setSummary(const QString& v);
    bool attention() const { return flags_.attention; }
    void setAttention(bool v);
    bool good() const { return flags_.good; }
    void setGood(bool v);
    bool openByDefault() const { return flags_.openByDefault; }
    void setOpenByDefault(bool v);
    AutoOpen autoOpen() const;
    void setAutoOpen(AutoOpen v);
    AutoOpen preset() const { return preset_; }
    void setPreset(AutoOpen v);

    bool open() const { return look_.open; }
    Tone tone() const;
    double borderOpacity() const { return look_.borderOpacity; }
    bool done() const { return look_.done; }
    QString icon() const { return QString::fromStdString(look_.icon); }
    bool summaryMedium() const { return look_.summaryMedium; }
    double chevronRotation() const { return look_.chevronRotation; }
    QString accessibleName() const { return QString::fromStdString(look_.accessibilityLabel); }
    QString accessibleHint() const { return QString::fromStdString(look_.accessibilityHint); }
    std::optional<bool> opened() const { return opened_; }

    // The header was clicked: the opposite of what shows now, from now on.
    Q_INVOKABLE void toggle();

    static AutoOpen autoOpenOf(std::optional<bool> value);

signals:
    void inputsChanged();
    void lookChanged();

private:
    // An input changed.
    void changed();
    void relook();

    panel::SectionFlags flags_;
    std::optional<bool> opened_;
    AutoOpen preset_ = AutoOpen::Unset;
    panel::SectionLook look_;
};

}  // namespace corvane::app
