/*
 * Reads text aloud one line at a time and chooses the voice for it. Text comes in as a short
 * announcement, as an answer that may have grown since it was last read, or as a request to read
 * something out; it is cleaned, queued and given to the synthesizer when nothing else is being
 * spoken. The synthesizer's finished report starts the next line. The id of the current utterance
 * decides which reports count, and the remembered spoken text decides how much of an answer is
 * new. The voice is picked once, at construction, and without one nothing is spoken.
 */
#include "SpeechOutput.hpp"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cctype>

#include <unicode/uchar.h>

#include "Dictation.hpp"
#include "Speech/EspeakEngine.hpp"
#include "Speech/QtAudio.hpp"
#include "Speech/SpeechPlatform.hpp"
#include "SpeechText.hpp"

namespace corvane::app {

namespace {
namespace SpeechOutput_cpp {

std::string lowered(std::string text) {
    // The cast matters: std::tolower is undefined for negative values, which bytes above 127 can
    // be where char is signed.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// True when some character (as the reader sees one) begins with a letter: a
// scalar with the Unicode Alphabetic property.
bool hasLetter(const std::string& text) {
    const QString s = QString::fromStdString(text);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, s);
    // toNextBoundary gives -1 after the last boundary, which ends the loop.
    for (qsizetype at = 0; at >= 0 && at < s.size(); at = graphemes.toNextBoundary()) {
        char32_t scalar = s.at(at).unicode();
        // QString holds UTF-16, so a letter beyond U+FFFF takes two units. Half a pair is not
        // alphabetic, and without joining them such letters would be missed.
        if (QChar::isHighSurrogate(scalar) && at + 1 < s.size()) {
            scalar = QChar::surrogateToUcs4(s.at(at), s.at(at + 1));
        }
        if (u_hasBinaryProperty(UChar32(scalar), UCHAR_ALPHABETIC)) return true;
    }
    return false;
}

// Whether text begins with prefix as whole characters: the bytes match and the
// prefix ends where a character of the text ends.
bool beginsWith(const std::string& text, const std::string& prefix) {
    if (prefix.empty()) return true;
    if (text.size() < prefix.size() || text.compare(0, prefix.size(), prefix) != 0) return false;
    if (text.size() == prefix.size()) return true;
    const QString whole = QString::fromStdString(text);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, whole);
    // The finder counts UTF-16 units, not bytes, so the prefix is converted before it is measured.
    // With prefix "e" and a text of "e" plus a combining accent, the bytes match but position 1
    // lies inside a character, so the answer is false.
    graphemes.setPosition(QString::fromStdString(prefix).size());
    return graphemes.isAtBoundary();
}

}  // namespace SpeechOutput_cpp
}  // namespace

SpeechOutput::Environment SpeechOutput::Environment::live(std::shared_ptr<Scheduler> scheduler) {
    Environment env;
    env.synthesizer =
        std::make_shared<EngineSynthesizer>(EspeakEngine::shared(), makeAudioOutput(scheduler), scheduler);
    env.loadConfig = [] { return Config::load(); };
    env.updateConfig = [](const std::function<void(Config&)>& change) { Config::update(change); };
    env.locale = personLocale();
    env.desktop = platform::desktop();
    return env;
}

SpeechOutput::SpeechOutput(Environment environment, QObject* parent) : QObject(parent), env_(std::move(environment)) {
    // A setting that was never stored counts as off.
    enabled_ = env_.loadConfig().speakAnswers.value_or(false);
    voice_ = bestVoice(env_.synthesizer->availableVoices(), env_.locale, env_.synthesizer->defaultVoice());
    // A voice the synthesizer cannot take leaves it with its default voice;
    // speech is still offered.
    if (voice_) env_.synthesizer->useVoice(voice_->identifier);
    // Whether the utterance ended normally is ignored; only its id matters. The handler holds
    // this, so the destructor has to remove it.
    env_.synthesizer->setFinishedHandler([this](SpeechSynthesizer::UtteranceID id, bool) { utteranceEnded(id); });
    if (!voice_) problem_ = std::string(env_.desktop == platform::Desktop::mac ? noVoiceProblem : noVoiceHereProblem);
}

SpeechOutput::~SpeechOutput() {
    // Removed before speech is stopped, so that a report caused by the stop cannot reach an object
    // being destroyed.
    env_.synthesizer->setFinishedHandler(nullptr);
    if (current_) env_.synthesizer->stopSpeaking();
}

// ---------------------------------------------------------------------------
// Speaking

void SpeechOutput::announce(const std::string& text) {
    // spokenPrefix_ stays as it is, so an announcement does not shorten the answer that finish
    // reads later.
    if (!allowed() || !voice_) return;
    const std::string line = Dictation::cleaned(text);
    if (line.empty()) return;
    enqueue(line);
}

void SpeechOutput::finish(const std::string& text) {
    if (!allowed() || !voice_) return;
    const std::string spoken = Readback::spoken(text);
    // If "It is ready." was read and the text is now "It is ready. Open it.", only " Open it." is
    // queued behind what is still playing. An empty prefix matches everything, so a first answer
    // is read whole. A text that changed earlier on is restarted from its beginning.
    if (SpeechOutput_cpp::beginsWith(spoken, spokenPrefix_)) {
        const std::string rest = spoken.substr(spokenPrefix_.size());
        spokenPrefix_ = spoken;
        enqueue(rest);
        return;
    }
    restart(spoken);
}

void SpeechOutput::readAloud(const std::string& text) {
    // allowed() is not asked, so this works with the switch off. It leaves the text as the spoken
    // prefix, so a finish that is given the same text adds nothing.
    if (!voice_) return;
    stop();
    restart(Readback::spoken(text));
}

void SpeechOutput::stop() {
    pendingSpeech_.clear();
    cutCurrent();
    setSpeaking(false);
    // Forgetting the prefix makes the next finish read its text from the start.
    spokenPrefix_.clear();
}

void SpeechOutput::skipCurrent() {
    if (!speaking_) return;
    // The cut line's report will be ignored, so the queue must be moved on here. The prefix is
    // kept, so finish does not repeat the skipped part.
    if (cutCurrent()) speakNext();
}

void SpeechOutput::restart(const std::string& text) {
    pendingSpeech_.clear();
    const bool cut = cutCurrent();
    spokenPrefix_ = text;
    enqueue(text);
    // The cut utterance's report will be ignored, so when nothing took its
    // place, speech ends here.
    if (cut && !current_) setSpeaking(false);
}

void SpeechOutput::enqueue(const std::string& text) {
    const std::string line = Dictation::cleaned(text);
    // Lines without a letter, such as "42" or "...", are dropped.
    if (!SpeechOutput_cpp::hasLetter(line)) return;
    if (!voice_) return;
    pendingSpeech_.push_back(line);
    if (!current_) speakNext();
}

// Called only while no utterance is current. The speaking state stays true from one queued line to
// the next and falls when the queue is empty.
void SpeechOutput::speakNext() {
    if (pendingSpeech_.empty()) {
        setSpeaking(false);
        return;
    }
    setSpeaking(true);
    const std::string next = std::move(pendingSpeech_.front());
    pendingSpeech_.pop_front();
    const auto id = env_.synthesizer->startSpeaking(next);
    if (!id) {
        // Refused: dropped; what is behind it waits for the next queue step.
        setSpeaking(false);
        return;
    }
    current_ = id;
}

void SpeechOutput::utteranceEnded(SpeechSynthesizer::UtteranceID id) {
    // If utterance 7 was cut and 8 is playing, a late report for 7 must not start the line after
    // 8.
    if (!current_ || *current_ != id) return;
    current_.reset();
    speakNext();
}

bool SpeechOutput::cutCurrent() {
    if (!current_) return false;
    // Cleared before the stop, so a report arriving during stopSpeaking no longer matches.
    current_.reset();
    env_.synthesizer->stopSpeaking();
    return true;
}

// ---------------------------------------------------------------------------
// Switches

void SpeechOutput::setEnabled(bool on) {
    if (enabled_ != on) {
        enabled_ = on;
        emit enabledChanged();
    }
    try {
        // Written even when the value is unchanged; only the signal depends on a change.
        env_.updateConfig([on](Config& c) { c.speakAnswers = on; });
    } catch (...) {
        // The switch holds for this window; the next one reads the old value.
    }
    if (!on && !forcedOn_) stop();
}

void SpeechOutput::setForced(bool on) {
    // Forcing is not saved in the configuration. Ending it silences speech only when the person's
    // own switch is off too.
    forcedOn_ = on;
    if (!on && !enabled_) stop();
}

void SpeechOutput::setSpeaking(bool value) {
    if (speaking_ == value) return;
    speaking_ = value;
    emit speakingChanged();
}

// ---------------------------------------------------------------------------
// Voice choice

int SpeechOutput::rank(const Voice& voice, const std::string& preferred) {
    const std::string id = SpeechOutput_cpp::lowered(voice.identifier);
    const std::string name = SpeechOutput_cpp::lowered(voice.name);
    int points = 0;
    // The marks add up, so the region can be outweighed: for en_US, an en_GB voice with "premium"
    // and "com.apple.voice." in its id gets 90 + 30 = 120, while an en_US one with "compact"
    // instead gets 100 + 30 - 15 = 115.
    if (voice.locale == preferred) points += 100;
    if (SpeechOutput_cpp::contains(id, "premium")) points += 90;
    if (SpeechOutput_cpp::contains(id, "neural")) points += 80;
    if (SpeechOutput_cpp::contains(id, "personal") || SpeechOutput_cpp::contains(name, "personal")) points += 75;
    if (SpeechOutput_cpp::contains(id, "enhanced")) points += 70;
    if (SpeechOutput_cpp::contains(id, "com.apple.ttsbundle")) points += 60;
    if (SpeechOutput_cpp::contains(id, "com.apple.voice.")) points += 30;
    if (SpeechOutput_cpp::contains(id, "compact")) points -= 15;
    // Such an id also contains "compact", so it loses 40 in all.
    if (SpeechOutput_cpp::contains(id, "super-compact")) points -= 25;
    if (SpeechOutput_cpp::contains(id, "com.apple.speech.synthesis.voice")) points -= 80;
    return points;
}

std::optional<Voice> SpeechOutput::bestVoice(const std::vector<Voice>& voices, const std::string& locale,
                                             const std::optional<std::string>& defaultVoice) {
    std::string preferred = locale;
    for (char& c : preferred) {
        if (c == '-') c = '_';
    }
    // The language: the first piece between underscores that is not empty.
    std::string language = preferred;
    // "en_US" gives "en", and "_en" gives "en" after the empty first piece is passed over. Without
    // any such piece the whole locale stays.
    for (size_t start = 0; start < preferred.size();) {
        const size_t end = std::min(preferred.find('_', start), preferred.size());
        if (end > start) {
            language = preferred.substr(start, end - start);
            break;
        }
        start = end + 1;
    }
    const Voice* best = nullptr;
    int bestRank = 0;
    for (const Voice& voice : voices) {
        // The underscore keeps "en" from matching a longer language code that begins with the same
        // letters.
        const bool candidate = voice.locale == preferred || voice.locale.rfind(language + "_", 0) == 0;
        if (!candidate) continue;
        const int r = rank(voice, preferred);
        // The first candidate is taken even with a negative rank; on a tie the earlier voice
        // stays.
        if (!best || r > bestRank) {
            best = &voice;
            bestRank = r;
        }
    }
    if (best) return *best;
    if (!defaultVoice) return std::nullopt;
    for (const Voice& voice : voices) {
        if (voice.identifier == *defaultVoice) return voice;
    }
    // A default that is not in the list is still used, with its identifier serving as its name.
    return Voice{*defaultVoice, *defaultVoice, {}};
}

}  // namespace corvane::app
