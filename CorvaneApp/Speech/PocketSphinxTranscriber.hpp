#pragma once
// The Linux transcription engine: PocketSphinx, offline, on 16 kHz mono audio.
//
// Models are found under one folder laid out as Debian's packages lay them:
// for a language tag such as "en-us", <root>/en-us/en-us (the acoustic
// model), <root>/en-us/en-us.lm.bin (the language model) and
// <root>/en-us/cmudict-en-us.dict (the pronouncing dictionary). Nothing is
// ever downloaded: a language without a model there cannot be installed. A
// locale whose own region has no model uses the installed model of its
// language (British English the American one), as the system's recognizer
// falls back to its default language; it then needs nothing installed.
//
// Decoders take about half a second to load, so the engine keeps the ones it
// made and hands an idle one to the next session; two dictations at once get
// two decoders. Sessions may live on any thread, one call at a time each.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Speech/Transcriber.hpp"

namespace corvane::app {

class PocketSphinxTranscriber final : public Transcriber, public std::enable_shared_from_this<PocketSphinxTranscriber> {
public:
    struct Options {
        std::filesystem::path modelRoot = "/usr/share/pocketsphinx/model";
        // A JSGF grammar that replaces the language model: recognition then
        // only hears the sentences it allows.
        std::optional<std::string> grammar;
    };

    static std::shared_ptr<PocketSphinxTranscriber> make(Options options);
    // The app's engine over the system's models, made once.
    static std::shared_ptr<PocketSphinxTranscriber> shared();
    ~PocketSphinxTranscriber() override;

    std::vector<std::string> installedLocales() override;
    std::unique_ptr<AssetInstallation> installationRequest(const std::string& locale) override;
    std::optional<AudioFormat> bestAudioFormat(const std::string& locale) override;
    std::unique_ptr<TranscriberSession> startSession(const std::string& locale) override;

    // 16 kHz mono: what the acoustic models are trained on.
    static constexpr AudioFormat format{16000, 1};

private:
    struct Decoder;
    class Session;
    explicit PocketSphinxTranscriber(Options options);
    // The model's tag for the locale, its own or its language's.
    std::optional<std::string> modelTag(const std::string& locale) const;
    // The locale's own model, when it is complete.
    std::optional<std::string> installedTag(const std::string& locale) const;
    std::vector<std::string> listInstalled() const;
    std::unique_ptr<Decoder> takeDecoder(const std::string& tag);
    void giveBack(std::unique_ptr<Decoder> decoder);

    Options options_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Decoder>> idle_;
};

}  // namespace corvane::app
