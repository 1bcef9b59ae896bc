#pragma once
// A realistic sample mail store of any size, the same bytes for the same seed,
// size and time: four accounts (one whose inbox is a label over All Mail, a plain
// IMAP account, a disabled one and one the settings hide), threads with and
// without replies, bulk senders, attachments with awkward names, rows with
// missing values, deleted rows, equal and future dates, and message files of
// many MIME shapes at every shard depth.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "SampleStore.hpp"

namespace corvane::samplestore {

struct GeneratorOptions {
    std::filesystem::path home;
    int64_t messages = 1000;
    uint64_t seed = 1;
    // The time the store is "as of", in Unix seconds; most mail is older, a few
    // messages are dated after it.
    int64_t now = 0;
    // The share of messages (0...1) that get a message file; large stores may
    // skip most files.
    double fileFraction = 1.0;
    // Writes the settings file hiding one account when the home has none yet.
    bool writeSettings = true;
    // Plants the texts a hostile sender would choose: of every ten messages,
    // one has a subject, sender name and attachment name of 2 MiB of words,
    // one has them as one letter under 100,000 combining marks, and one as
    // 200,000 letters with no break. Every other byte stays as without.
    bool hostileTexts = false;
};

// The three hostile texts, by kind (0, 1, 2).
std::string hostileText(int kind);

struct GeneratorSummary {
    int64_t messages = 0;
    int64_t files = 0;
    int64_t attachments = 0;
    std::vector<Account> accounts;
    std::vector<std::string> hiddenAddresses;
};

// Writes the store below options.home. Throws std::runtime_error (or the file
// system's error) on failure, also when a store is already there: an existing
// store is never changed.
GeneratorSummary generate(const GeneratorOptions& options);

// The accounts every generated store has, in this order: the labelled one, the
// plain IMAP one, the disabled one and the hidden one.
std::vector<Account> sampleAccounts();

}  // namespace corvane::samplestore
