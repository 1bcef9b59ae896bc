/*
 * Turns microphone audio into partial and final text by lending loaded PocketSphinx decoders to
 * sessions. A locale is first resolved to an installed model's tag, then an idle decoder with that
 * tag is reused or a new one is loaded. The session converts each buffer to 16-bit samples, feeds
 * the decoder and reports its guesses, and its destructor hands the decoder back. The mutex guards
 * the idle list and the loading, while a decoder in use belongs to its session alone. The engine
 * must be held by a shared_ptr, since each session keeps it alive until the decoder is returned.
 */
#include "PocketSphinxTranscriber.hpp"

#include <jsgf.h>
#include <pocketsphinx.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>

#include "Speech/SpeechOnDemand.hpp"

namespace corvane::app {

namespace {
namespace PocketSphinxTranscriber_cpp {

// "en-us" as a locale: the language, then the region in capitals.
std::string localeOfTag(const std::string& tag) {
    std::string out = tag;
    const auto dash = out.find('-');
    if (dash == std::string::npos) return out;
    // The dash stays, so "en-us" becomes "en-US", which tagOfLocale turns back into the same tag.
    for (size_t i = dash + 1; i < out.size(); ++i) out[i] = char(std::toupper(static_cast<unsigned char>(out[i])));
    return out;
}

// "en_US" and "en-US" both become "en-us", the spelling in which model folders are looked up.
std::string tagOfLocale(const std::string& locale) {
    std::string out = locale;
    for (char& c : out) c = c == '_' ? '-' : char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Makes the grammar the decoder's search. The grammar is parsed and turned
// into a state machine here rather than by the library's own shortcut, which
// never frees the parsed grammar.
bool useGrammar(ps_decoder_t* ps, const std::string& grammar) {
    jsgf_t* parsed = jsgf_parse_string(grammar.c_str(), nullptr);
    if (!parsed) return false;
    bool ok = false;
    // A grammar without a public rule has no starting point for the search, so the result stays
    // false.
    if (jsgf_rule_t* rule = jsgf_get_public_rule(parsed)) {
        // The state machine takes the decoder's own language weight and log base, so that its
        // scores fit those of the decoder that searches it.
        const float32 weight = cmd_ln_float32_r(ps_get_config(ps), "-lw");
        if (fsg_model_t* fsg = jsgf_build_fsg(parsed, rule, ps_get_logmath(ps), weight)) {
            // The search keeps its own reference.
            ok = ps_set_fsg(ps, "dictation", fsg) >= 0 && ps_set_search(ps, "dictation") >= 0;
            fsg_model_free(fsg);
        }
    }
    // Reached on success and failure alike once parsing has worked.
    jsgf_grammar_free(parsed);
    return ok;
}

}  // namespace PocketSphinxTranscriber_cpp
}  // namespace

struct PocketSphinxTranscriber::Decoder {
    std::string tag;
    ps_decoder_t* ps = nullptr;
    ~Decoder() {
        // ps is still null when ps_init failed and takeDecoder throws.
        if (ps) ps_free(ps);
    }
};

// One analysis on one decoder. PocketSphinx marks where speech starts and
// stops; each stretch of speech is one utterance, whose best guess so far is
// reported as it changes and which becomes final when the speech stops.
class PocketSphinxTranscriber::Session final : public TranscriberSession {
public:
    Session(std::shared_ptr<PocketSphinxTranscriber> engine, std::unique_ptr<Decoder> decoder)
        : engine_(std::move(engine)), decoder_(std::move(decoder)) {}

    ~Session() override {
        // Closes an utterance left open, without reporting it. PocketSphinx refuses to start an
        // utterance while one is open, so the next session to get this decoder would fail.
        if (inUtterance_) ps_end_utt(decoder_->ps);
        engine_->giveBack(std::move(decoder_));
    }

    void feed(const AudioBuffer& buffer, const Emit& out) override {
        ps_decoder_t* ps = decoder_->ps;
        startUtterance();
        // The buffer is a member so that its memory is reused from one call to the next.
        pcm_.resize(buffer.samples.size());
        for (size_t i = 0; i < pcm_.size(); ++i) {
            // Clamping makes loud samples saturate instead of overflowing 16 bits: 1.5 becomes 1.0
            // and then 32767.
            const float s = std::clamp(buffer.samples[i], -1.0f, 1.0f);
            pcm_[i] = int16(std::lrint(s * 32767.0f));
        }
        // The two FALSE flags ask for the search to run now and say that this is only a part of
        // the utterance.
        if (ps_process_raw(ps, pcm_.data(), pcm_.size(), FALSE, FALSE) < 0) {
            throw TranscriberError("The speech decoder could not process the audio.");
        }
        const bool speaking = ps_get_in_speech(ps) != 0;
        if (speaking) {
            // Tells silence after speech from silence before it. Only the former ends the
            // utterance; leading silence leaves it open for the next buffer.
            heardSpeech_ = true;
            report(out, false);
        } else if (heardSpeech_) {
            // The speech stopped: this utterance is settled.
            endUtterance(out);
        }
    }

    void finalize(const Emit& out) override {
        // Settles speech that was still running when the audio ended; without an open utterance
        // nothing is emitted.
        if (inUtterance_) endUtterance(out);
    }

private:
    void startUtterance() {
        if (inUtterance_) return;
        if (ps_start_utt(decoder_->ps) < 0) throw TranscriberError("The speech decoder could not start.");
        // Set only after the start succeeded, so the destructor does not end an utterance that
        // never began.
        inUtterance_ = true;
        heardSpeech_ = false;
        lastPartial_.clear();
    }

    void endUtterance(const Emit& out) {
        // Ending comes before reporting because it lets the decoder finish its remaining audio,
        // which can still change the best guess. The flag is cleared before the report so that an
        // exception from the receiver does not lead to a second end in the destructor.
        ps_end_utt(decoder_->ps);
        inUtterance_ = false;
        report(out, true);
    }

    void report(const Emit& out, bool isFinal) {
        int32 score = 0;
        const char* hyp = ps_get_hyp(decoder_->ps, &score);
        // The decoder returns null when it has no guess, and a string must not be built from null.
        std::string text = hyp ? hyp : "";
        if (isFinal) {
            // A final text is sent even when it equals the last partial one, since it tells the
            // receiver that the words are settled.
            if (!text.empty()) out({text, true});
            lastPartial_.clear();
            return;
        }
        // The guess is asked for after every buffer but often stays the same; only a change is
        // passed on.
        if (text.empty() || text == lastPartial_) return;
        lastPartial_ = text;
        out({std::move(text), false});
    }

    std::shared_ptr<PocketSphinxTranscriber> engine_;
    std::unique_ptr<Decoder> decoder_;
    std::vector<int16> pcm_;
    bool inUtterance_ = false;
    bool heardSpeech_ = false;
    std::string lastPartial_;
};

std::shared_ptr<PocketSphinxTranscriber> PocketSphinxTranscriber::make(Options options) {
    // The constructor is private, which rules out make_shared.
    return std::shared_ptr<PocketSphinxTranscriber>(new PocketSphinxTranscriber(std::move(options)));
}

std::shared_ptr<PocketSphinxTranscriber> PocketSphinxTranscriber::shared() {
    static const std::shared_ptr<PocketSphinxTranscriber> engine = make(Options{});
    return engine;
}

PocketSphinxTranscriber::PocketSphinxTranscriber(Options options) : options_(std::move(options)) {}

PocketSphinxTranscriber::~PocketSphinxTranscriber() = default;

std::vector<std::string> PocketSphinxTranscriber::installedLocales() { return listInstalled(); }

std::vector<std::string> PocketSphinxTranscriber::listInstalled() const {
    std::vector<std::string> locales;
    std::error_code error;
    // With the error code, a missing model folder gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(options_.modelRoot, error)) {
        const std::string tag = entry.path().filename().string();
        if (installedTag(tag)) locales.push_back(PocketSphinxTranscriber_cpp::localeOfTag(tag));
    }
    // Directory order is unspecified; sorting makes modelTag pick the same fallback model each
    // time.
    std::sort(locales.begin(), locales.end());
    return locales;
}

std::optional<std::string> PocketSphinxTranscriber::modelTag(const std::string& locale) const {
    if (auto tag = installedTag(locale)) return tag;
    // Another region of the same language: the system's model for it.
    const std::string language = PocketSphinxTranscriber_cpp::tagOfLocale(locale).substr(
        0, PocketSphinxTranscriber_cpp::tagOfLocale(locale).find('-'));
    if (language.empty()) return std::nullopt;
    for (const std::string& other : listInstalled()) {
        const std::string tag = PocketSphinxTranscriber_cpp::tagOfLocale(other);
        // For "en_GB" with only "en-us" installed, the language "en" matches the listed "en-US",
        // and the result is "en-us".
        if (tag.substr(0, tag.find('-')) == language) return installedTag(other);
    }
    return std::nullopt;
}

std::optional<std::string> PocketSphinxTranscriber::installedTag(const std::string& locale) const {
    const std::string tag = PocketSphinxTranscriber_cpp::tagOfLocale(locale);
    // The tag becomes a folder name below the model root, so a slash or a leading dot is refused.
    if (tag.empty() || tag.find('/') != std::string::npos || tag.front() == '.') return std::nullopt;
    const auto folder = options_.modelRoot / tag;
    std::error_code error;
    // The tag occurs twice in the acoustic model's path, as in en-us/en-us/mdef. A grammar
    // replaces the language model, so that file is then not required.
    const bool complete = std::filesystem::exists(folder / tag / "mdef", error) &&
                          std::filesystem::exists(folder / ("cmudict-" + tag + ".dict"), error) &&
                          (options_.grammar || std::filesystem::exists(folder / (tag + ".lm.bin"), error));
    if (!complete) return std::nullopt;
    return tag;
}

std::unique_ptr<AssetInstallation> PocketSphinxTranscriber::installationRequest(const std::string& locale) {
    // Nothing to install when the language has a model already.
    if (modelTag(locale)) return nullptr;
    throw TranscriberError("No speech model for " + locale + " can be installed on this system.");
}

std::optional<AudioFormat> PocketSphinxTranscriber::bestAudioFormat(const std::string& locale) {
    if (!modelTag(locale)) return std::nullopt;
    return format;
}

std::unique_ptr<TranscriberSession> PocketSphinxTranscriber::startSession(const std::string& locale) {
    const auto tag = modelTag(locale);
    if (!tag) throw TranscriberError("There is no speech model for " + locale + ".");
    return std::make_unique<Session>(shared_from_this(), takeDecoder(*tag));
}

std::unique_ptr<PocketSphinxTranscriber::Decoder> PocketSphinxTranscriber::takeDecoder(const std::string& tag) {
    // Held through a load as well, so other sessions that start or end meanwhile wait for it.
    std::lock_guard lock(mutex_);
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        // The tag is enough to match on, because the grammar and model root are fixed for the
        // engine's lifetime.
        if ((*it)->tag == tag) {
            auto decoder = std::move(*it);
            idle_.erase(it);
            return decoder;
        }
    }
    if (!speechOnDemand::loadRecognizer()) throw TranscriberError(speechOnDemand::recognizerFailure());
    // Made under the lock: the library's model loading shares state between
    // decoders.
    const auto folder = options_.modelRoot / tag;
    const std::string hmm = (folder / tag).string();
    const std::string dict = (folder / ("cmudict-" + tag + ".dict")).string();
    const std::string lm = (folder / (tag + ".lm.bin")).string();
    // With a grammar no language model is named, and useGrammar supplies the search afterwards.
    // The library's log is discarded, and the closing nullptr ends the argument list.
    cmd_ln_t* config = options_.grammar ? cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict",
                                                      dict.c_str(), "-logfn", "/dev/null", nullptr)
                                        : cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(),
                                                      "-dict", dict.c_str(), "-logfn", "/dev/null", nullptr);
    if (!config)
        throw TranscriberError("The speech model for " + PocketSphinxTranscriber_cpp::localeOfTag(tag) +
                               " could not be read.");
    auto decoder = std::make_unique<Decoder>();
    decoder->tag = tag;
    decoder->ps = ps_init(config);
    // The decoder holds its own reference to the configuration; ours is dropped before the check
    // so that a failed start releases it too.
    cmd_ln_free_r(config);
    if (!decoder->ps)
        throw TranscriberError("The speech model for " + PocketSphinxTranscriber_cpp::localeOfTag(tag) +
                               " could not be loaded.");
    if (options_.grammar && !PocketSphinxTranscriber_cpp::useGrammar(decoder->ps, *options_.grammar)) {
        throw TranscriberError("The dictation grammar could not be used.");
    }
    return decoder;
}

void PocketSphinxTranscriber::giveBack(std::unique_ptr<Decoder> decoder) {
    if (!decoder) return;
    std::lock_guard lock(mutex_);
    // Only takeDecoder removes entries, so for each tag the engine keeps as many decoders as were
    // ever in use at once.
    idle_.push_back(std::move(decoder));
}

}  // namespace corvane::app
